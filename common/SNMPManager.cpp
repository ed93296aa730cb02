/*
 * Sends SNMP requests through Net-SNMP's single-session calls, waits for each answer on the
 * calling thread and turns the returned variables into text. A request passes from Send or Walk
 * through Exchange, which builds the PDU, gets a session from OpenSession and leaves the wait to
 * Transact; HandleAnswer stores the outcome in FPending, and Exchange takes it from there. For
 * SNMPv3, OpenSession first needs the device's engine identifier, which ProbeEngine fetches when
 * FEngineID is empty. Setters that change the target close the session, and the next request opens
 * a new one. Failures throw ESNMPStackError, while an error status inside an answer is kept in the
 * FError fields.
 */
#include "common/SNMPManager.h"

#include "common/CU_Cp949.h"
#include "common/CU_Trace.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// After the two above, which they need.
#include <net-snmp/library/keytools.h>
#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/snmpusm.h>

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kro {

static_assert(std::is_same_v<oid, unsigned long>, "OID arcs are handed to Net-SNMP as they are");

// The code goes into the text as well as into FCode: code 5 with text "Timeout" reads "5: Timeout"
// in what().
ESNMPStackError::ESNMPStackError(int Code, const QString& Text)
    : std::runtime_error(QStringLiteral("%1: %2").arg(Code).arg(Text).toStdString()), FCode(Code) {}

namespace {

// The library keeps its SNMPv3 users and the engines' boot counts and times in process-wide lists without locks of
// its own (it is built without its reentrant option). Every library call on an SNMPv3 session that reads or changes
// them holds this lock: opening and closing, encoding a request, decoding an answer, expiring a request. Each of
// those returns at once; the wait for a device's answer never holds it, so a device that does not answer holds up
// no other. SNMPv1/v2c sessions never touch those lists.
std::mutex& UsmLock() {
    // Created on first use, which C++ makes thread-safe, and shared by all managers of the
    // process. It is not recursive: a function that takes it must not be called with it held.
    static std::mutex lock;
    return lock;
}

using UsmGuard = std::unique_lock<std::mutex>;

// The lock for a library call on a session: taken for SNMPv3 only.
UsmGuard LockFor(bool Usm) {
    // Without SNMPv3 the result is a lock object that owns no mutex, so its destructor does
    // nothing. Callers must keep the result in a named variable, or the lock ends with the
    // statement.
    return Usm ? UsmGuard(UsmLock()) : UsmGuard();
}

// The library's start-up complains about the MIB modules it is not given; those lines are of no use.
std::atomic<bool> g_libraryReady{false};

// Passes a library message on only once InitLibrary has set g_libraryReady, after init_snmp has
// returned. The text is trimmed because library messages end in a line break.
int ForwardLibraryLog(int, int, void* ServerArg, void*) {
    const auto* message = static_cast<const snmp_log_message*>(ServerArg);
    if (g_libraryReady.load() && message != nullptr && message->msg != nullptr) {
        DebugTrace(QStringLiteral("Net-SNMP: ") + QString::fromLocal8Bit(message->msg).trimmed());
    }
    return 0;
}

// One init_snmp per process: no configuration files, no MIB loading, no persistent files (the persistent
// folder points at a device where nothing can be created).
void InitLibrary() {
    static std::once_flag once;
    // Managers constructed at the same time on other threads wait here until the first one has
    // finished the set-up, so none can open a session on a half-initialized library.
    std::call_once(once, [] {
        // These options must be set before init_snmp, which consults them while it starts up.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, "/dev/null");
        netsnmp_set_mib_directory("");
        // Switches off the log handlers that exist so far, so it has to come before the
        // registration of the callback handler, which would otherwise be switched off too.
        snmp_disable_log();
        snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, ForwardLibraryLog, nullptr);
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_WARNING);
        init_snmp("kro");
        g_libraryReady.store(true);
    });
}

// Writes the arcs in decimal with dots between them and no leading dot: {1, 3, 130} becomes
// "1.3.130", and no arcs give an empty text. Arcs beyond MAX_OID_LEN are left out.
QString OidToText(const oid* Arcs, size_t Count) {
    // Straight into one buffer: the texts of every result pass through here.
    char buffer[MAX_OID_LEN * 11];
    // The buffer cannot overflow: an arc masked to 32 bits has at most 10 digits (4294967295), and
    // with its dot takes at most the 11 characters reserved for it.
    size_t used = 0;
    for (size_t i = 0; i < Count && i < MAX_OID_LEN; ++i) {
        char digits[10];
        size_t n = 0;
        unsigned long v = Arcs[i] & 0xFFFFFFFFUL;
        // Digits come out lowest first, so 130 is stored as 0, 3, 1 and copied backwards below.
        // The do loop runs at least once, so that arc 0 still yields a digit.
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (i > 0) {
            buffer[used++] = '.';
        }
        while (n > 0) {
            buffer[used++] = digits[--n];
        }
    }
    return QString::fromLatin1(buffer, static_cast<qsizetype>(used));
}

// Two upper-case digits per byte, separated by spaces: the bytes 10 and 255 give "0A FF".
QString HexText(const u_char* Bytes, size_t Length) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(Bytes), static_cast<qsizetype>(Length)).toHex(' ').toUpper());
}

// The text of an OCTET STRING: code page 949 up to the first NUL. Plain ASCII reads the same in every code page
// and skips the converter, which costs more than the rest of a request.
QString OctetText(const QByteArray& Bytes) {
    // Only the text stops at the NUL; ObjectFromVariable keeps the full bytes in Raw, so binary
    // strings must be read from there.
    const qsizetype nul = Bytes.indexOf('\0');
    const QByteArrayView text = nul >= 0 ? QByteArrayView(Bytes).first(nul) : QByteArrayView(Bytes);
    for (const char c : text) {
        // One byte with the high bit set sends the whole text to the converter, because in a
        // multi-byte code page a character cannot be converted from a single byte.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return Cp949ToString(text);
        }
    }
    return QString::fromLatin1(text);
}

// Copies everything it needs out of the variable, so the result stays valid after Exchange frees
// the response. Raw is filled for OCTET STRING only; an ASN_NULL leaves Value empty.
TSNMPObject ObjectFromVariable(const netsnmp_variable_list& V) {
    TSNMPObject o;
    o.Oid = OidToText(V.name, V.name_length);
    o.ValueType = V.type;
    switch (V.type) {
    case ASN_INTEGER:
        o.Value = QString::number(*V.val.integer);
        break;
    case ASN_OCTET_STR:
        o.Raw = QByteArray(reinterpret_cast<const char*>(V.val.string), static_cast<qsizetype>(V.val_len));
        o.Value = OctetText(o.Raw);
        break;
    case ASN_NULL:
        break;
    case ASN_OBJECT_ID:
        // For an OID val_len counts bytes, not arcs: with 8-byte arcs, a length of 24 means 3
        // arcs.
        o.Value = OidToText(V.val.objid, V.val_len / sizeof(oid));
        break;
    case ASN_IPADDRESS:
        if (V.val_len == 4) {
            o.Value = QStringLiteral("%1.%2.%3.%4")
                          .arg(V.val.string[0])
                          .arg(V.val.string[1])
                          .arg(V.val.string[2])
                          .arg(V.val.string[3]);
        } else {
            // An address that is not four bytes long cannot be written in dotted form, so its
            // bytes are shown instead of being read past their end.
            o.Value = HexText(V.val.string, V.val_len);
        }
        break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
        // These types are unsigned, but the library stores them in a signed long. The cast and
        // mask keep the result within 0 to 4294967295.
        o.Value = QString::number(static_cast<unsigned long>(*V.val.integer) & 0xFFFFFFFFUL);
        break;
    case ASN_COUNTER64:
        // The library splits the number into two 32-bit halves held in longs. With high 1 and low
        // 5 the result is 4294967296 + 5 = 4294967301.
        o.Value = QString::number((static_cast<quint64>(V.val.counter64->high) << 32) |
                                  static_cast<quint64>(V.val.counter64->low & 0xFFFFFFFFUL));
        break;
    // This and the next two cases are markers an agent sets per variable in place of a value,
    // without an error status. Callers tell them from real text by ValueType, as Walk does.
    case SNMP_NOSUCHOBJECT:
        o.Value = QStringLiteral("error:noSuchObject");
        break;
    case SNMP_NOSUCHINSTANCE:
        o.Value = QStringLiteral("error:noSuchInstance");
        break;
    case SNMP_ENDOFMIBVIEW:
        o.Value = QStringLiteral("error:endOfMibView");
        break;
    default:
        o.Value = HexText(V.val.string, V.val_len);
        break;
    }
    return o;
}

// Translates a library error into an exception and never returns. Time-outs and the two engine
// problems leave with codes of their own, so that a caller can react to them; the other errors
// share the kSnmpErrLibraryBase range.
[[noreturn]] void RaiseLibraryError(int LibErr, int SysErr) {
    if (LibErr == SNMPERR_TIMEOUT) {
        throw ESNMPStackError(kSnmpErrTimeout, QStringLiteral("Timeout"));
    }
    QString text;
    switch (LibErr) {
    // The library has two codes for the same problem, one general and one from its user-based
    // security model. They are paired here and in the cases below, so that both give the same
    // text.
    case SNMPERR_UNKNOWN_ENG_ID:
    case SNMPERR_USM_UNKNOWNENGINEID:
        throw ESNMPStackError(kSnmpErrRediscover, QStringLiteral("Unknown SNMPv3 engine identifier"));
    case SNMPERR_NOT_IN_TIME_WINDOW:
    case SNMPERR_USM_NOTINTIMEWINDOW:
        throw ESNMPStackError(kSnmpErrRediscover, QStringLiteral("Not in the SNMPv3 engine's time window"));
    case SNMPERR_AUTHENTICATION_FAILURE:
    case SNMPERR_USM_AUTHENTICATIONFAILURE:
        text = QStringLiteral("Authentication failure (incorrect password, community or key)");
        break;
    case SNMPERR_UNKNOWN_USER_NAME:
    case SNMPERR_USM_UNKNOWNSECURITYNAME:
        text = QStringLiteral("Unknown user name");
        break;
    case SNMPERR_UNSUPPORTED_SEC_LEVEL:
    case SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL:
        text = QStringLiteral("Unsupported security level");
        break;
    case SNMPERR_DECRYPTION_ERR:
    case SNMPERR_USM_DECRYPTIONERROR:
        text = QStringLiteral("Decryption error");
        break;
    case SNMPERR_BAD_ADDRESS:
        text = QStringLiteral("Unknown host");
        break;
    case SNMPERR_V2_IN_V1:
        text = QStringLiteral("SNMPv2 request in an SNMPv1 session");
        break;
    case SNMPERR_TOO_LONG:
        text = QStringLiteral("Request too long");
        break;
    case SNMPERR_BAD_SENDTO:
        text = QStringLiteral("Failure in sendto");
        break;
    case SNMPERR_BAD_RECVFROM:
        text = QStringLiteral("Failure in recvfrom");
        break;
    case SNMPERR_BAD_PARSE:
    case SNMPERR_ASN_PARSE_ERR:
        text = QStringLiteral("Unreadable answer");
        break;
    default:
        text = QStringLiteral("Net-SNMP error %1").arg(LibErr);
        break;
    }
    // SysErr is an errno value and 0 means there is none; otherwise its system text is added in
    // brackets.
    if (SysErr != 0) {
        text += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(SysErr)));
    }
    // Library codes are negative, so the absolute value places them above the base: -3 becomes
    // kSnmpErrLibraryBase + 3.
    throw ESNMPStackError(kSnmpErrLibraryBase + std::abs(LibErr), text);
}

QString ErrorStatusText(long Status) {
    // The library's table covers the statuses of RFC 3416; anything else it would format into a shared
    // buffer, so that case is formatted here.
    if (Status >= SNMP_ERR_NOERROR && Status <= SNMP_ERR_INCONSISTENTNAME) {
        // The range check comes first, on the long, so the cast to int cannot change the value.
        return QString::fromLatin1(snmp_errstring(static_cast<int>(Status)));
    }
    return QStringLiteral("Unknown error status %1").arg(Status);
}

[[noreturn]] void RaiseBadValue(const TSNMPObject& Object, const QString& Why) {
    throw ESNMPStackError(kSnmpErrBadValue, QStringLiteral("%1 (%2)").arg(Why, Object.Oid));
}

// Converts the object's text to the wire type and appends it to Pdu, or throws when the text does
// not fit the type. The PDU still belongs to the caller on a throw; Exchange holds it in a
// unique_ptr that frees it.
void AddSetValue(netsnmp_pdu* Pdu, const std::vector<oid>& Name, const TSNMPObject& Object) {
    // An object without a type is sent as an OCTET STRING.
    const int type = Object.ValueType == 0 ? SnmpOctetString : Object.ValueType;
    // Surrounding blanks are dropped for numbers, OIDs and addresses only. The OCTET STRING case
    // uses Object.Value itself, where blanks are part of the data.
    const QString text = Object.Value.trimmed();
    bool ok = false;
    netsnmp_variable_list* added = nullptr;
    switch (type) {
    case SnmpInteger: {
        // Parsed with 64 bits and then checked against 32, so "2147483648" is refused here and not
        // wrapped to a negative number.
        const qlonglong v = text.toLongLong(&ok);
        if (!ok || v < INT32_MIN || v > INT32_MAX) {
            RaiseBadValue(Object, QStringLiteral("Not an INTEGER"));
        }
        const long value = static_cast<long>(v);
        added = snmp_pdu_add_variable(Pdu, Name.data(), Name.size(), ASN_INTEGER, &value, sizeof(value));
        break;
    }
    case SnmpOctetString: {
        // Raw wins over Value whenever it holds bytes. An object that came from an answer carries
        // its old bytes in Raw, so a new Value takes effect only once Raw is cleared.
        const QByteArray bytes = Object.Raw.isEmpty() ? StringToCp949(Object.Value) : Object.Raw;
        added = snmp_pdu_add_variable(Pdu, Name.data(), Name.size(), ASN_OCTET_STR, bytes.constData(),
                                      static_cast<size_t>(bytes.size()));
        break;
    }
    case SnmpNull:
        added = snmp_pdu_add_variable(Pdu, Name.data(), Name.size(), ASN_NULL, nullptr, 0);
        break;
    case SnmpObjectId: {
        std::vector<oid> value;
        if (!ParseOid(text, value)) {
            RaiseBadValue(Object, QStringLiteral("Not an OBJECT IDENTIFIER"));
        }
        added = snmp_pdu_add_variable(Pdu, Name.data(), Name.size(), ASN_OBJECT_ID, value.data(),
                                      value.size() * sizeof(oid));
        break;
    }
    case SnmpIpAddress: {
        in_addr address{};
        // Accepts the dotted form with four parts only, no host names. The result is already in
        // network byte order, so its four bytes go into the PDU as they are.
        if (inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1) {
            RaiseBadValue(Object, QStringLiteral("Not an IpAddress"));
        }
        added = snmp_pdu_add_variable(Pdu, Name.data(), Name.size(), ASN_IPADDRESS, &address, 4);
        break;
    }
    case SnmpCounter32:
    case SnmpGauge32:
    case SnmpTimeTicks: {
        // A negative text fails to parse, and "4294967296" parses but is refused by the range
        // check.
        const qulonglong v = text.toULongLong(&ok);
        if (!ok || v > 0xFFFFFFFFULL) {
            RaiseBadValue(Object, QStringLiteral("Not an unsigned 32-bit value"));
        }
        const unsigned long value = static_cast<unsigned long>(v);
        // The three types differ only in their tag, so one case serves them all and passes the
        // requested type through.
        added = snmp_pdu_add_variable(Pdu, Name.data(), Name.size(), static_cast<u_char>(type), &value, sizeof(value));
        break;
    }
    case SnmpCounter64: {
        const qulonglong v = text.toULongLong(&ok);
        if (!ok) {
            RaiseBadValue(Object, QStringLiteral("Not a Counter64"));
        }
        // The reverse of the composition in ObjectFromVariable: 4294967301 is split into high 1
        // and low 5.
        counter64 value{};
        value.high = static_cast<u_long>(v >> 32);
        value.low = static_cast<u_long>(v & 0xFFFFFFFFULL);
        added = snmp_pdu_add_variable(Pdu, Name.data(), Name.size(), ASN_COUNTER64, &value, sizeof(value));
        break;
    }
    default:
        RaiseBadValue(Object, QStringLiteral("Value type %1 cannot be set").arg(type));
    }
    // The library returns null when it could not add the variable, for example when memory runs
    // out. Without this check the request would go out with that variable left out.
    if (added == nullptr) {
        RaiseBadValue(Object, QStringLiteral("Value not accepted by the library"));
    }
}

// The library keeps one user entry per engine and user name for all sessions, and fills in only what that entry
// lacks: a second session with the same user name on the same engine would go on with the first session's
// protocols and keys (an operator's changed password would never take effect). Once the engine is known, the
// entry is brought to this session's user. Called with the user lock held exclusively.
bool ReplaceBytes(u_char*& Field, size_t& FieldLen, const u_char* Bytes, size_t Length) {
    // The old bytes are freed before the new ones are copied, so Bytes must not point into Field.
    // The length is cleared at once, so a failed allocation leaves an empty field and not an old
    // length with no data.
    SNMP_FREE(Field);
    FieldLen = 0;
    if (Length == 0) {
        return true;
    }
    // Allocated with malloc because the user entry belongs to the library, which later releases
    // the field with free.
    Field = static_cast<u_char*>(std::malloc(Length));
    if (Field == nullptr) {
        return false;
    }
    std::memcpy(Field, Bytes, Length);
    FieldLen = Length;
    return true;
}

bool ReplaceOid(oid*& Field, size_t& FieldLen, const oid* Arcs, size_t Count) {
    // As in ReplaceBytes, the source must not be the field itself. When no copy is made the field
    // stays empty with length 0, and the caller sees false.
    SNMP_FREE(Field);
    Field = snmp_duplicate_objid(Arcs, Count);
    FieldLen = Field != nullptr ? Count : 0;
    return Field != nullptr;
}

// Open names the entry by engine and user name; Wanted is the structure OpenSession filled, with
// the protocols and the master keys made from the passwords. False means a step failed, and the
// entry may then be partly changed; OpenSession gives the session up in that case.
bool RefreshUsmUser(const netsnmp_session& Open, const netsnmp_session& Wanted) {
    usmUser* user = usm_get_user(Open.securityEngineID, Open.securityEngineIDLen, Open.securityName);
    if (user == nullptr) {
        return true;
    }
    // The security level alone decides which keys are set: authentication at every level but
    // NOAUTH, privacy at AUTHPRIV only. A level that is not used gets the "no protocol" OID and an
    // empty key, so nothing of an earlier user remains.
    const bool auth = Wanted.securityLevel != SNMP_SEC_LEVEL_NOAUTH;
    const bool priv = Wanted.securityLevel == SNMP_SEC_LEVEL_AUTHPRIV;
    bool ok = auth ? ReplaceOid(user->authProtocol, user->authProtocolLen, Wanted.securityAuthProto,
                                Wanted.securityAuthProtoLen)
                   : ReplaceOid(user->authProtocol, user->authProtocolLen, usmNoAuthProtocol,
                                sizeof(usmNoAuthProtocol) / sizeof(oid));
    ok = ok && (priv ? ReplaceOid(user->privProtocol, user->privProtocolLen, Wanted.securityPrivProto,
                                  Wanted.securityPrivProtoLen)
                     : ReplaceOid(user->privProtocol, user->privProtocolLen, usmNoPrivProtocol,
                                  sizeof(usmNoPrivProtocol) / sizeof(oid)));
    u_char key[USM_LENGTH_KU_HASHBLOCK];
    size_t keyLen = sizeof(key);
    if (ok && auth) {
        // Turns the master key into the key for this one engine. The same password therefore gives
        // a different key on every device, and a key made for one engine is of no use on another.
        ok = generate_kul(Wanted.securityAuthProto, static_cast<u_int>(Wanted.securityAuthProtoLen),
                          Open.securityEngineID, Open.securityEngineIDLen, Wanted.securityAuthKey,
                          Wanted.securityAuthKeyLen, key, &keyLen) == SNMPERR_SUCCESS &&
             ReplaceBytes(user->authKey, user->authKeyLen, key, keyLen);
    } else if (ok) {
        ReplaceBytes(user->authKey, user->authKeyLen, nullptr, 0);
    }
    // keyLen is the buffer's capacity going in and the key's length coming out, so it must be
    // reset before the second call.
    keyLen = sizeof(key);
    if (ok && priv) {
        // The privacy key is derived with the hash of the authentication protocol too; USM defines
        // it so, and the privacy protocol itself plays no part in this step.
        ok = generate_kul(Wanted.securityAuthProto, static_cast<u_int>(Wanted.securityAuthProtoLen),
                          Open.securityEngineID, Open.securityEngineIDLen, Wanted.securityPrivKey,
                          Wanted.securityPrivKeyLen, key, &keyLen) == SNMPERR_SUCCESS &&
             ReplaceBytes(user->privKey, user->privKeyLen, key, keyLen);
    } else if (ok) {
        ReplaceBytes(user->privKey, user->privKeyLen, nullptr, 0);
    }
    std::memset(key, 0, sizeof(key));
    return ok;
}

// The library's answer handler of every request: runs inside the library's read or expiry call on the requesting
// thread and hands the outcome to the request waiting in Transact.
int HandleAnswer(int Op, netsnmp_session*, int, netsnmp_pdu* Pdu, void* Magic) {
    // Magic is the address of FPending that Transact gave to the send, so the manager must stay
    // where it is until the request has ended.
    auto& pending = *static_cast<TSNMPManager::TPending*>(Magic);
    // The first final outcome stands; a later callback for the same request must not overwrite it.
    if (pending.Done) {
        return 1;
    }
    switch (Op) {
    case NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE:
        // A message without a PDU gives nothing to decode, so it counts as a general error.
        if (Pdu == nullptr) {
            pending.Status = STAT_ERROR;
            pending.LibError = SNMPERR_GENERR;
        } else if (Pdu->command == SNMP_MSG_REPORT) {
            pending.Status = STAT_ERROR;
            pending.LibError = snmpv3_get_report_type(Pdu);
            // The engine identifier is copied because Pdu belongs to the library. ProbeEngine
            // reads its discovery result from this field.
            pending.ReportEngine = QByteArray(reinterpret_cast<const char*>(Pdu->securityEngineID),
                                              static_cast<qsizetype>(Pdu->securityEngineIDLen));
            // The library sends the request once more with the engine's time from this report; the answer to
            // that one decides. When it does not, nothing is outstanding any more and Transact ends the wait.
            if (pending.LibError == SNMPERR_NOT_IN_TIME_WINDOW) {
                return 1;
            }
        } else if (Pdu->command == SNMP_MSG_RESPONSE) {
            // The library frees its PDU after this handler returns, so the answer is cloned. The
            // clone belongs to whoever takes FPending next: Exchange, ProbeEngine, or the
            // following Transact, which frees what was left.
            pending.Answer = snmp_clone_pdu(Pdu);
            pending.Status = pending.Answer != nullptr ? STAT_SUCCESS : STAT_ERROR;
            pending.LibError = pending.Answer != nullptr ? SNMPERR_SUCCESS : SNMPERR_MALLOC;
        } else {
            pending.Status = STAT_ERROR;
            pending.LibError = SNMPERR_PROTOCOL;
        }
        break;
    // Reached through snmp_sess_timeout in Transact once the request's time is up.
    case NETSNMP_CALLBACK_OP_TIMED_OUT:
        pending.Status = STAT_TIMEOUT;
        pending.LibError = SNMPERR_TIMEOUT;
        break;
    case NETSNMP_CALLBACK_OP_SEC_ERROR:
        // Comes before an unauthenticated report, which then tells more; alone it means a failed authentication.
        pending.Status = STAT_ERROR;
        pending.LibError = SNMPERR_AUTHENTICATION_FAILURE;
        return 1;
    case NETSNMP_CALLBACK_OP_SEND_FAILED:
        pending.Status = STAT_ERROR;
        pending.LibError = SNMPERR_BAD_SENDTO;
        break;
    case NETSNMP_CALLBACK_OP_DISCONNECT:
        pending.Status = STAT_ERROR;
        pending.LibError = SNMPERR_ABORT;
        break;
    default:
        // A resend or a connection notice: the request is still under way.
        return 1;
    }
    // Ends the loop in Transact. The cases that return earlier leave Done unset because something
    // may still follow.
    pending.Done = true;
    return 1;
}

// The fd set of the wait, released however the wait ends.
class TWaitSet {
public:
    // FD_SETSIZE is only the starting size. The set grows when a descriptor with a higher number
    // is added, so a process with many open files can still wait here.
    TWaitSet() { netsnmp_large_fd_set_init(&FSet, FD_SETSIZE); }
    ~TWaitSet() { netsnmp_large_fd_set_cleanup(&FSet); }
    // The set may own heap memory, which a copy would release a second time.
    TWaitSet(const TWaitSet&) = delete;
    TWaitSet& operator=(const TWaitSet&) = delete;
    netsnmp_large_fd_set* Get() { return &FSet; }

private:
    netsnmp_large_fd_set FSet;
};

} // namespace

bool OidInSubtree(const std::vector<unsigned long>& Root, const std::vector<unsigned long>& Arcs) {
    return !Root.empty() && Arcs.size() >= Root.size() && std::equal(Root.begin(), Root.end(), Arcs.begin());
}

bool OidInSubtree(const QString& Root, const QString& Oid) {
    std::vector<unsigned long> root;
    std::vector<unsigned long> arcs;
    // False as well when either text is not a readable OID.
    return ParseOid(Root.trimmed(), root) && ParseOid(Oid.trimmed(), arcs) && OidInSubtree(root, arcs);
}

TSNMPWalkGuard::TSNMPWalkGuard(const QString& Root) {
    FValid = ParseOid(Root.trimmed(), FRoot);
    // Starting from the root means the first row must already lie behind it; an agent that returns
    // the root itself is reported as not increasing.
    FLast = FRoot;
}

// Checks the next row of a walk and remembers it when accepted. An unreadable OID or an invalid
// root counts as having left the subtree, which ends the walk.
TSNMPWalkGuard::TStep TSNMPWalkGuard::Step(const QString& Oid) {
    if (!FValid || !ParseOid(Oid.trimmed(), FArcs) || !OidInSubtree(FRoot, FArcs)) {
        return LeftSubtree;
    }
    // Arc by arc, a shorter OID before its own continuations: the order of a walk.
    if (!(FArcs > FLast)) {
        // An equal OID is refused too. An agent that keeps returning the same row, or jumps back,
        // would otherwise keep a walk going round.
        return NotIncreasing;
    }
    // The swap hands the old vector to FArcs for reuse, and ParseOid clears it at the next step.
    // This saves an allocation per row.
    FLast.swap(FArcs);
    return Accepted;
}

// Accepts decimal arcs separated by single dots, with an optional leading dot: ".1.3.6" gives {1,
// 3, 6}. Empty text, "1..3" and "1." are refused. On false, Arcs may hold the arcs read so far and
// must not be used.
bool ParseOid(const QString& Text, std::vector<unsigned long>& Arcs) {
    Arcs.clear();
    qsizetype i = Text.startsWith(QLatin1Char('.')) ? 1 : 0;
    if (i >= Text.size()) {
        return false;
    }
    unsigned long value = 0;
    bool digits = false;
    // Runs one position past the end, where a dot is assumed, so that the last arc is stored by
    // the same branch as the others.
    for (; i <= Text.size(); ++i) {
        const char16_t c = i < Text.size() ? Text[i].unicode() : u'.';
        if (c == u'.') {
            if (!digits || Arcs.size() >= MAX_OID_LEN) {
                return false;
            }
            Arcs.push_back(value);
            value = 0;
            digits = false;
        } else if (c >= u'0' && c <= u'9') {
            // The range is checked after each digit, so value is at most 4294967295 before the
            // multiplication and cannot overflow a 64-bit unsigned long.
            value = value * 10 + static_cast<unsigned long>(c - u'0');
            if (value > 0xFFFFFFFFUL) {
                return false;
            }
            digits = true;
        } else {
            return false;
        }
    }
    return true;
}

// The descriptor lets Abort wake the select in Transact. If it cannot be created it is negative,
// and an abort is then noticed only when the wait ends for another reason.
TSNMPManager::TSNMPManager() : FAbortFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    InitLibrary();
}

TSNMPManager::~TSNMPManager() {
    CloseSession();
    if (FAbortFd >= 0) {
        close(FAbortFd);
    }
}

void TSNMPManager::Abort() {
    // The flag is set before the write, so the thread woken by the descriptor finds it set.
    // Transact does not drain the descriptor, so it stays readable after the first call.
    FAborted.store(true);
    if (FAbortFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(FAbortFd, &one, sizeof one);
    }
}

void TSNMPManager::SetSNMPVersion(int Version) {
    if (Version < 1 || Version > 3) {
        throw ESNMPStackError(kSnmpErrBadSetting, QStringLiteral("SNMP version %1 is not supported").arg(Version));
    }
    // Only a change to or from version 3 needs a new session. Between v1 and v2c OpenSession
    // changes the open session in place.
    if ((Version == 3) != (FVersion == 3)) {
        CloseSession();
    }
    FVersion = Version;
}

void TSNMPManager::SetCommunity(const QByteArray& Community) {
    // The open session is not touched here; OpenSession compares and replaces its community before
    // the next request.
    FCommunity = Community;
}

// All checks run before anything is changed, so a refused user leaves the earlier user and the
// open session as they were.
void TSNMPManager::SetUser(const TSNMPUser& User) {
    if (User.AuthProtocol != kSnmpAuthNone && User.AuthProtocol != kSnmpAuthMD5 && User.AuthProtocol != kSnmpAuthSHA) {
        throw ESNMPStackError(kSnmpErrBadSetting,
                              QStringLiteral("Unknown authentication protocol %1").arg(User.AuthProtocol));
    }
    if (User.PrivProtocol == kSnmpPriv3DES) {
        throw ESNMPStackError(kSnmpErrUnsupportedPriv,
                              QStringLiteral("3DES privacy is not supported by the SNMP library"));
    }
    if (User.PrivProtocol != kSnmpPrivNone && User.PrivProtocol != kSnmpPrivDES && User.PrivProtocol != kSnmpPrivAES) {
        throw ESNMPStackError(kSnmpErrBadSetting, QStringLiteral("Unknown privacy protocol %1").arg(User.PrivProtocol));
    }
    if (User.UserName.isEmpty()) {
        throw ESNMPStackError(kSnmpErrBadSetting, QStringLiteral("SNMPv3 user name is empty"));
    }
    if (User.PrivProtocol != kSnmpPrivNone && User.AuthProtocol == kSnmpAuthNone) {
        throw ESNMPStackError(kSnmpErrBadSetting, QStringLiteral("SNMPv3 privacy needs an authentication protocol"));
    }
    // A password is checked only when its protocol is in use. USM sets the minimum length, and
    // OpenSession could not derive a key from a shorter one.
    if (User.AuthProtocol != kSnmpAuthNone && User.AuthPassword.size() < USM_LENGTH_P_MIN) {
        throw ESNMPStackError(kSnmpErrBadSetting,
                              QStringLiteral("SNMPv3 authentication password shorter than %1").arg(USM_LENGTH_P_MIN));
    }
    if (User.PrivProtocol != kSnmpPrivNone && User.PrivPassword.size() < USM_LENGTH_P_MIN) {
        throw ESNMPStackError(kSnmpErrBadSetting,
                              QStringLiteral("SNMPv3 privacy password shorter than %1").arg(USM_LENGTH_P_MIN));
    }
    // Setting the same user again keeps the session and saves the key derivation, which is slow by
    // design.
    if (User == FUser) {
        return;
    }
    // A v1/v2c session does not use the user and may stay open. FEngineID is kept as well, because
    // it belongs to the device and not to the user.
    if (FSessionIsV3) {
        CloseSession();
    }
    FUser = User;
}

void TSNMPManager::SetRemoteHost(const QString& Host) {
    if (Host != FHost) {
        CloseSession();
        // The engine identifier belongs to the device behind the old address. Kept, it would make
        // the next SNMPv3 request use keys of the wrong engine.
        FEngineID.clear();
        FHost = Host;
    }
}

void TSNMPManager::SetRemotePort(int Port) {
    if (Port < 1 || Port > 65535) {
        throw ESNMPStackError(kSnmpErrBadSetting, QStringLiteral("UDP port %1 is out of range").arg(Port));
    }
    if (Port != FPort) {
        CloseSession();
        FEngineID.clear();
        FPort = Port;
    }
}

void TSNMPManager::SetUseIPv6(bool On) {
    if (On != FUseIPv6) {
        CloseSession();
        FEngineID.clear();
        FUseIPv6 = On;
    }
}

void TSNMPManager::SetTimeout(int Seconds) {
    // Out-of-range values are moved to the nearest limit: 0 becomes 1 and 5000 becomes 3600.
    // OpenSession writes the value into an open session, so it counts from the next request.
    FTimeout = std::clamp(Seconds, 1, 3600);
}

void TSNMPManager::SetWalkRowCeiling(int Rows) {
    // Callers can lower the ceiling but not raise it above kSnmpWalkRowCeiling.
    FWalkRowCeiling = std::clamp(Rows, 1, kSnmpWalkRowCeiling);
}

void TSNMPManager::Reset() {
    FResponse.clear();
    FErrorStatus = 0;
    FErrorIndex = 0;
    FErrorDescription.clear();
}

// Sends nothing itself: with FEngineID empty, the next OpenSession for SNMPv3 runs ProbeEngine.
// The session must go as well, since it carries the old identifier and would otherwise be reused.
void TSNMPManager::DiscoverEngine() {
    FEngineID.clear();
    if (FSessionIsV3) {
        CloseSession();
    }
}

void TSNMPManager::CloseSession() {
    if (FSession == nullptr) {
        return;
    }
    {
        // FSessionIsV3 tells how the session was opened, which can differ from FVersion, so it
        // decides about the lock and is reset only after the close.
        const UsmGuard lock = LockFor(FSessionIsV3);
        snmp_sess_close(FSession);
    }
    FSession = nullptr;
    FSessionIsV3 = false;
}

// Sends Pdu and serves this one session until HandleAnswer or this loop has set FPending.Done. Pdu
// is used up on every path, so the caller must not free it. The outcome is left in FPending; only
// a failed select throws.
void TSNMPManager::Transact(void* Session, bool Usm, void* Pdu) {
    // Frees an answer that nobody took over; null is allowed here.
    snmp_free_pdu(static_cast<netsnmp_pdu*>(FPending.Answer));
    FPending = TPending();
    // An abort looks like a time-out to the callers, so they need no separate case for it.
    const auto aborted = [this] {
        FPending.Status = STAT_TIMEOUT;
        FPending.LibError = SNMPERR_TIMEOUT;
        FPending.Done = true;
    };
    if (FAborted.load()) {
        snmp_free_pdu(static_cast<netsnmp_pdu*>(Pdu));
        aborted();
        return;
    }
    int requestId = 0;
    {
        const UsmGuard lock = LockFor(Usm);
        // The library takes the PDU over when it sends it.
        requestId = snmp_sess_async_send(Session, static_cast<netsnmp_pdu*>(Pdu), HandleAnswer, &FPending);
    }
    // An id of 0 means the request was not sent and the PDU is still ours to free.
    if (requestId == 0) {
        snmp_free_pdu(static_cast<netsnmp_pdu*>(Pdu));
        const netsnmp_session* ss = snmp_sess_session(Session);
        FPending.Status = STAT_ERROR;
        FPending.LibError = ss->s_snmp_errno != 0 ? ss->s_snmp_errno : SNMPERR_GENERR;
        FPending.Done = true;
        return;
    }
    TWaitSet fds;
    while (!FPending.Done) {
        int numfds = 0;
        int block = NETSNMP_SNMPBLOCK;
        timeval wait{};
        NETSNMP_LARGE_FD_ZERO(fds.Get());
        // Adds the session's socket to the set and puts the time left until the request expires
        // into wait. The call clears block while a request is outstanding. NOALARMS keeps the
        // library's own timers out of that time.
        snmp_sess_select_info2_flags(Session, &numfds, fds.Get(), &wait, &block, NETSNMP_SELECT_NOALARMS);
        if (FAbortFd >= 0) {
            NETSNMP_LARGE_FD_SET(FAbortFd, fds.Get());
            // select takes the highest descriptor plus one, so the abort descriptor may have to
            // raise the number.
            numfds = std::max(numfds, FAbortFd + 1);
        }
        if (block == NETSNMP_SNMPBLOCK) {
            // Nothing outstanding, yet no outcome (a report the library did not follow up): the last report decides.
            FPending.Status = STAT_ERROR;
            if (FPending.LibError == 0) {
                FPending.LibError = SNMPERR_GENERR;
            }
            FPending.Done = true;
            break;
        }
        const int count = netsnmp_large_fd_set_select(numfds, fds.Get(), nullptr, nullptr, &wait);
        // A signal ended the wait. The loop starts over, because the set and the remaining time
        // must be worked out afresh.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            // Saved first, since closing the session may change errno.
            const int sysErr = errno;
            // The request stays in the session: closing it leaves nothing behind that could answer later (the
            // caller closes a probe's session).
            if (Session == FSession) {
                CloseSession();
            }
            RaiseLibraryError(SNMPERR_GENERR, sysErr);
        }
        if (FAborted.load()) {
            // Nothing of the request may stay behind to answer later (the caller closes a probe's session).
            if (Session == FSession) {
                CloseSession();
            }
            aborted();
            break;
        }
        // Taken only after select has returned, so the wait itself holds no lock.
        const UsmGuard lock = LockFor(Usm);
        if (count > 0) {
            netsnmp_session* ss = snmp_sess_session(Session);
            // Cleared so that an error found after the read comes from this read and not from an
            // earlier one.
            ss->s_snmp_errno = 0;
            snmp_sess_read2(Session, fds.Get());
            if (!FPending.Done && Usm && Session == FSession && (ss->s_snmp_errno != 0 || FPending.LibError != 0)) {
                // The device answered, and the library could not read the answer with the engine and user it knows.
                // Without a security error of its own, the device speaks from another engine now (replaced, or
                // reset with a new identifier): its report is authenticated with keys of that engine, so the
                // library never hands it over.
                FPending.Status = STAT_ERROR;
                if (FPending.LibError == 0) {
                    FPending.LibError = SNMPERR_UNKNOWN_ENG_ID;
                }
                FPending.Done = true;
            }
        } else {
            // The wait ran out: the library expires the request and reports it to HandleAnswer as
            // timed out. If it is not quite due, the loop simply waits again.
            snmp_sess_timeout(Session);
        }
    }
}

void TSNMPManager::ProbeEngine() {
    // RFC 3414's discovery: an unauthenticated request with no engine identifier and no user, which the device
    // answers with a report from its engine. A session of its own, so that the device's user entry is made only
    // once the engine is known, under the lock, without traffic.
    netsnmp_session s;
    snmp_sess_init(&s);
    // The brackets keep the colons of an IPv6 address apart from the one before the port. peername
    // points into this array, so it must live until snmp_sess_open has returned.
    QByteArray peer = FUseIPv6 ? "udp6:[" + FHost.toLatin1() + "]:" : "udp:" + FHost.toLatin1() + ":";
    peer += QByteArray::number(FPort);
    s.peername = peer.data();
    s.version = SNMP_VERSION_3;
    s.securityModel = SNMP_SEC_MODEL_USM;
    s.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
    // The library counts in microseconds: 4 seconds become 4000000.
    s.timeout = static_cast<long>(FTimeout) * 1000000L;
    // Without retries a request waits one time-out in all, not a multiple of it.
    s.retries = 0;
    // The library would otherwise run the same discovery itself, waiting inside the send.
    s.flags |= SNMP_FLAGS_DONT_PROBE;
    void* probe = nullptr;
    {
        const UsmGuard lock(UsmLock());
        probe = snmp_sess_open(&s);
        if (probe != nullptr) {
            // The open session is the library's own copy, so the flag is set there as well.
            snmp_sess_session(probe)->flags |= SNMP_FLAGS_DONT_PROBE;
        }
    }
    if (probe == nullptr) {
        RaiseLibraryError(s.s_snmp_errno, s.s_errno);
    }
    // Takes the user lock itself, so it must be called without that lock held.
    const auto close = [probe] {
        const UsmGuard lock(UsmLock());
        snmp_sess_close(probe);
    };
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    if (pdu == nullptr) {
        close();
        // Library codes are negative, so subtracting one gives the same number as the sum in
        // RaiseLibraryError.
        throw ESNMPStackError(kSnmpErrLibraryBase - SNMPERR_MALLOC, QStringLiteral("Out of memory"));
    }
    pdu->version = SNMP_VERSION_3;
    pdu->securityModel = SNMP_SEC_MODEL_USM;
    pdu->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
    // An empty name on the heap, because snmp_free_pdu releases it with free; a literal would
    // break there.
    pdu->securityName = static_cast<char*>(std::calloc(1, 1));
    pdu->securityNameLen = 0;
    try {
        Transact(probe, true, pdu);
    } catch (...) {
        // Transact closes only FSession on a failure, so the probe's session has to be closed here
        // before the exception goes on.
        close();
        throw;
    }
    close();
    // Taking the outcome out empties FPending, so the next Transact cannot free the same answer
    // again.
    const TPending outcome = std::exchange(FPending, TPending());
    snmp_free_pdu(static_cast<netsnmp_pdu*>(outcome.Answer));
    if (outcome.Status == STAT_TIMEOUT) {
        RaiseLibraryError(SNMPERR_TIMEOUT, 0);
    }
    // In a normal discovery Status is an error, because the device answers with a report. Success
    // is judged by the engine identifier in that report, and only its absence is a failure.
    if (outcome.ReportEngine.isEmpty()) {
        RaiseLibraryError(outcome.Status == STAT_SUCCESS ? SNMPERR_INVALID_MSG : outcome.LibError, 0);
    }
    FEngineID = outcome.ReportEngine;
}

// Returns a session that matches the current settings, reusing the open one where it can. It may
// block for a whole time-out when the engine has to be probed first, and it throws when no session
// can be set up.
void* TSNMPManager::OpenSession() {
    const int netsnmpVersion = FVersion == 1 ? SNMP_VERSION_1 : (FVersion == 3 ? SNMP_VERSION_3 : SNMP_VERSION_2c);
    if (FSession != nullptr) {
        // Community, time-out and the choice between v1 and v2c change in place; the rest reopens.
        netsnmp_session* ss = snmp_sess_session(FSession);
        ss->timeout = static_cast<long>(FTimeout) * 1000000L;
        if (!FSessionIsV3) {
            ss->version = netsnmpVersion;
            // The lengths are compared first, so memcmp never reads past the shorter community.
            if (ss->community_len != static_cast<size_t>(FCommunity.size()) ||
                std::memcmp(ss->community, FCommunity.constData(), ss->community_len) != 0) {
                // The extra byte keeps malloc from being asked for 0 bytes when the community is
                // empty. The copy is made before the old one is freed, so a failure leaves the
                // session usable.
                auto* copy = static_cast<u_char*>(std::malloc(static_cast<size_t>(FCommunity.size()) + 1));
                if (copy == nullptr) {
                    throw ESNMPStackError(kSnmpErrLibraryBase - SNMPERR_MALLOC, QStringLiteral("Out of memory"));
                }
                std::memcpy(copy, FCommunity.constData(), static_cast<size_t>(FCommunity.size()));
                std::free(ss->community);
                ss->community = copy;
                ss->community_len = static_cast<size_t>(FCommunity.size());
            }
        }
        return FSession;
    }
    if (FVersion == 3 && FEngineID.isEmpty()) {
        ProbeEngine();
    }

    netsnmp_session s;
    snmp_sess_init(&s);
    QByteArray peer = FUseIPv6 ? "udp6:[" + FHost.toLatin1() + "]:" : "udp:" + FHost.toLatin1() + ":";
    peer += QByteArray::number(FPort);
    s.peername = peer.data();
    s.version = netsnmpVersion;
    s.timeout = static_cast<long>(FTimeout) * 1000000L;
    s.retries = 0;
    // The session structure wants non-const pointers, so it gets local copies. They must live
    // until snmp_sess_open has copied them.
    QByteArray community = FCommunity;
    QByteArray userName = FUser.UserName;
    QByteArray engine = FEngineID;
    if (FVersion != 3) {
        s.community = reinterpret_cast<u_char*>(community.data());
        s.community_len = static_cast<size_t>(community.size());
    } else {
        s.securityModel = SNMP_SEC_MODEL_USM;
        s.securityName = userName.data();
        s.securityNameLen = static_cast<size_t>(userName.size());
        s.securityEngineID = reinterpret_cast<u_char*>(engine.data());
        s.securityEngineIDLen = static_cast<size_t>(engine.size());
        // The engine is known: the library must not discover it again inside a send.
        s.flags |= SNMP_FLAGS_DONT_PROBE;
        s.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
        if (FUser.AuthProtocol != kSnmpAuthNone) {
            s.securityLevel = FUser.PrivProtocol != kSnmpPrivNone ? SNMP_SEC_LEVEL_AUTHPRIV : SNMP_SEC_LEVEL_AUTHNOPRIV;
            s.securityAuthProto = FUser.AuthProtocol == kSnmpAuthMD5 ? usmHMACMD5AuthProtocol : usmHMACSHA1AuthProtocol;
            // The MD5 and SHA OIDs have the same number of arcs, so one length serves both; the
            // same holds for DES and AES below.
            s.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
            // Capacity going in, length of the key coming out.
            s.securityAuthKeyLen = USM_AUTH_KU_LEN;
            // Makes the master key from the password, independent of the engine. RefreshUsmUser
            // later derives the engine's own key from it.
            if (generate_Ku(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen),
                            reinterpret_cast<const u_char*>(FUser.AuthPassword.constData()),
                            static_cast<size_t>(FUser.AuthPassword.size()), s.securityAuthKey,
                            &s.securityAuthKeyLen) != SNMPERR_SUCCESS) {
                throw ESNMPStackError(kSnmpErrBadSetting, QStringLiteral("Cannot derive the authentication key"));
            }
            if (FUser.PrivProtocol != kSnmpPrivNone) {
                s.securityPrivProto = FUser.PrivProtocol == kSnmpPrivDES ? usmDESPrivProtocol : usmAESPrivProtocol;
                s.securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
                s.securityPrivKeyLen = USM_PRIV_KU_LEN;
                if (generate_Ku(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen),
                                reinterpret_cast<const u_char*>(FUser.PrivPassword.constData()),
                                static_cast<size_t>(FUser.PrivPassword.size()), s.securityPrivKey,
                                &s.securityPrivKeyLen) != SNMPERR_SUCCESS) {
                    throw ESNMPStackError(kSnmpErrBadSetting, QStringLiteral("Cannot derive the privacy key"));
                }
            }
        }
    }

    void* handle = nullptr;
    bool userOk = true;
    {
        // Opening an SNMPv3 session on a known engine sends nothing; it enters the user into the library's list.
        const UsmGuard lock = LockFor(FVersion == 3);
        handle = snmp_sess_open(&s);
        if (handle != nullptr && FVersion == 3) {
            netsnmp_session* ss = snmp_sess_session(handle);
            ss->flags |= SNMP_FLAGS_DONT_PROBE;
            // The entry must exist before RefreshUsmUser looks for it, and both steps stay under
            // one lock so that no other thread can use the entry between them.
            userOk = usm_create_user_from_session(ss) == SNMPERR_SUCCESS && RefreshUsmUser(*ss, s);
        }
    }
    const int libErr = s.s_snmp_errno;
    const int sysErr = s.s_errno;
    // The keys were copied into the session; clear them from the stack.
    std::memset(s.securityAuthKey, 0, sizeof(s.securityAuthKey));
    std::memset(s.securityPrivKey, 0, sizeof(s.securityPrivKey));
    if (handle == nullptr) {
        RaiseLibraryError(libErr, sysErr);
    }
    // Both fields are set before userOk is looked at, because CloseSession closes FSession and
    // uses FSessionIsV3 to choose the lock.
    FSession = handle;
    FSessionIsV3 = FVersion == 3;
    if (!userOk) {
        CloseSession();
        throw ESNMPStackError(kSnmpErrBadSetting, QStringLiteral("Cannot set up the SNMPv3 user's keys"));
    }
    return FSession;
}

// Performs one request and appends the returned variables to Into without clearing it. The PDU is
// complete before a session is opened, so a bad OID or value throws with nothing sent. An error
// status from the agent does not throw; it goes into the FError fields.
void TSNMPManager::Exchange(int Command, const std::vector<TSNMPObject>& Objects, int NonRepeaters, int MaxRepetitions,
                            std::vector<TSNMPObject>& Into) {
    std::unique_ptr<netsnmp_pdu, decltype(&snmp_free_pdu)> pdu(snmp_pdu_create(Command), snmp_free_pdu);
    if (!pdu) {
        throw ESNMPStackError(kSnmpErrLibraryBase - SNMPERR_MALLOC, QStringLiteral("Out of memory"));
    }
    if (Command == SNMP_MSG_GETBULK) {
        // Negative counts are sent as 0.
        pdu->non_repeaters = std::max(NonRepeaters, 0);
        pdu->max_repetitions = std::max(MaxRepetitions, 0);
    }
    std::vector<oid> name;
    for (const TSNMPObject& object : Objects) {
        if (!ParseOid(object.Oid, name)) {
            RaiseBadValue(object, QStringLiteral("Bad object identifier"));
        }
        if (Command == SNMP_MSG_SET) {
            AddSetValue(pdu.get(), name, object);
        } else {
            // Requests that read carry only the names; each value is a NULL placeholder.
            snmp_add_null_var(pdu.get(), name.data(), name.size());
        }
    }

    void* session = OpenSession();
    // FSessionIsV3 is read after OpenSession, which may have changed it. The PDU is released from
    // the unique_ptr because Transact takes it over.
    Transact(session, FSessionIsV3, pdu.release());
    const TPending outcome = std::exchange(FPending, TPending());
    std::unique_ptr<netsnmp_pdu, decltype(&snmp_free_pdu)> response(static_cast<netsnmp_pdu*>(outcome.Answer),
                                                                    snmp_free_pdu);
    // This check must stay ahead of the use of session below: after an abort Transact has closed
    // it, and the pointer is no longer valid.
    if (outcome.Status == STAT_TIMEOUT) {
        throw ESNMPStackError(kSnmpErrTimeout, QStringLiteral("Timeout"));
    }
    if (outcome.Status != STAT_SUCCESS || !response) {
        const int libErr = outcome.LibError != 0 ? outcome.LibError : SNMPERR_GENERR;
        const int sysErr = snmp_sess_session(session)->s_errno;
        if (libErr == SNMPERR_UNKNOWN_ENG_ID || libErr == SNMPERR_USM_UNKNOWNENGINEID) {
            // Closes the session, so the system error had to be read before. The next request then
            // probes the engine again.
            DiscoverEngine();
        }
        RaiseLibraryError(libErr, sysErr);
    }
    FErrorStatus = static_cast<int>(response->errstat);
    FErrorIndex = static_cast<int>(response->errindex);
    FErrorDescription = FErrorStatus != 0 ? ErrorStatusText(response->errstat) : QString();
    for (const netsnmp_variable_list* v = response->variables; v != nullptr; v = v->next_variable) {
        Into.push_back(ObjectFromVariable(*v));
    }
}

void TSNMPManager::Send(int Command, int NonRepeaters, int MaxRepetitions) {
    // Old results are cleared first, so a request that throws leaves no rows of an earlier one
    // behind.
    Reset();
    Exchange(Command, FRequest, NonRepeaters, MaxRepetitions, FResponse);
}

void TSNMPManager::SendGet() {
    Send(SNMP_MSG_GET, 0, 0);
}
void TSNMPManager::SendGetNext() {
    Send(SNMP_MSG_GETNEXT, 0, 0);
}
void TSNMPManager::SendSet() {
    Send(SNMP_MSG_SET, 0, 0);
}
void TSNMPManager::SendGetBulk(int NonRepeaters, int MaxRepetitions) {
    Send(SNMP_MSG_GETBULK, NonRepeaters, MaxRepetitions);
}

// Repeats GETNEXT, each time from the row just received, and collects the rows below Root in
// FResponse. If a request throws, the rows gathered so far stay there.
void TSNMPManager::Walk(const QString& Root) {
    Reset();
    // Assumed until a check below finds another reason to stop.
    FWalkEnd = WalkComplete;
    TSNMPWalkGuard guard(Root);
    if (!guard.Valid()) {
        RaiseBadValue(TSNMPObject{Root, {}, SnmpNull, {}}, QStringLiteral("Bad object identifier"));
    }
    std::vector<TSNMPObject> step{TSNMPObject{Root, {}, SnmpNull, {}}};
    std::vector<TSNMPObject> got;
    for (;;) {
        got.clear();
        Exchange(SNMP_MSG_GETNEXT, step, 0, 0, got);
        if (FErrorStatus != 0) {
            // An SNMPv1 agent ends its view with noSuchName: the normal end of a walk.
            if (FErrorStatus == SNMP_ERR_NOSUCHNAME) {
                FErrorStatus = 0;
                FErrorIndex = 0;
                FErrorDescription.clear();
            }
            // Any other status stays in FErrorStatus, so a caller has to look at it beside
            // FWalkEnd to know that the walk was broken off.
            return;
        }
        // An agent of v2c or v3 marks the end of its view with an exception type instead of an
        // error status.
        if (got.empty() || got.front().ValueType >= SnmpNoSuchObject) {
            return;
        }
        const TSNMPWalkGuard::TStep next = guard.Step(got.front().Oid);
        if (next != TSNMPWalkGuard::Accepted) {
            // Leaving the subtree is the regular end of a walk; only a row that does not move
            // forward is reported as a fault of the agent.
            FWalkEnd = next == TSNMPWalkGuard::NotIncreasing ? WalkNotIncreasing : WalkComplete;
            return;
        }
        // Tested before a row is stored, so WalkCut means that at least one more row exists: with
        // a ceiling of 3, an agent with exactly 3 rows ends as WalkComplete, and a fourth gives
        // WalkCut.
        if (static_cast<int>(FResponse.size()) >= FWalkRowCeiling) {
            FWalkEnd = WalkCut;
            return;
        }
        FResponse.push_back(got.front());
        step.front().Oid = got.front().Oid;
    }
}

} // namespace kro
