#pragma once
// MD5 message digests (RFC 1321) and their lower-case hexadecimal text. The server compares the digest of a
// switch's assembled startup configuration with the stored one to keep a configuration only when it changed.
// The digest itself comes from OpenSSL.

#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kro {

using TMD5Digest = std::array<std::uint8_t, 16>;

// A digest being computed. Owns its OpenSSL state; MD5Final resets it for the next MD5Init.
class TMD5Context {
public:
    TMD5Context();
    ~TMD5Context();
    TMD5Context(const TMD5Context&) = delete;
    TMD5Context& operator=(const TMD5Context&) = delete;

private:
    friend void MD5Init(TMD5Context& Context);
    friend void MD5Update(TMD5Context& Context, const void* Bytes, std::size_t Length);
    friend TMD5Digest MD5Final(TMD5Context& Context);

    struct State;
    std::unique_ptr<State> FState;
};

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Bytes, std::size_t Length);
TMD5Digest MD5Final(TMD5Context& Context);

TMD5Digest MD5Buffer(const void* Bytes, std::size_t Length);
TMD5Digest MD5Buffer(QByteArrayView Bytes);
// The digest of the text's code page 949 bytes (no terminator).
TMD5Digest MD5String(const QString& Text);
// 32 lower-case hexadecimal digits, high nibble first.
QString MD5DigestToHex(const TMD5Digest& Digest);

} // namespace kro
