#pragma once
// The "Login" lines of the daily log, which go on into the reserve of a full day. An operator's login is written at
// once when he has had no such line for a second; his further logins within that second (a script or a crowd of
// consoles logging in as him again and again) are counted and written as one line when the second is over, so
// however fast proven logins come, they write a line a second per operator. The operators' log in the database
// still gets a row for each login.

#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace kro {

class TLoginLog {
public:
    using Clock = std::chrono::steady_clock;

    // A login of operator Key from Address (TakingOver: it took the account over from another console).
    void Logged(std::uint32_t Key, const QString& Address, bool TakingOver);
    // Writes the counts whose operator's last line is a second old (all of them with Force). The accept loop
    // calls it at least once a second.
    void Flush(bool Force = false);

private:
    struct TOperator {
        std::int64_t Unlogged = 0;
        QString LastAddress;
        Clock::time_point LastLine{};
    };
    struct TLine {
        std::uint32_t Key = 0;
        std::int64_t Count = 0;
        QString Address;
    };
    static void Write(const TLine& Line);

    std::mutex FLock;
    std::map<std::uint32_t, TOperator> FOperators;
};

} // namespace kro
