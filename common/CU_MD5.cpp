/*
 * Computes MD5 digests with OpenSSL, in steps or in one call. A context goes through MD5Init, any
 * number of MD5Update calls and MD5Final, which readies it for the next digest. The one-call forms
 * run the same steps on a context of their own, and a failure in OpenSSL ends in an exception.
 */
#include "common/CU_MD5.h"

#include "common/CU_Cp949.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace kro {

struct TMD5Context::State {
    EVP_MD_CTX* Ctx = nullptr;
    // True between MD5Init and MD5Final; MD5Update and MD5Final start a digest themselves when it
    // is false.
    bool Started = false;
};

namespace {

// MD5 is missing only when the library is restricted to approved algorithms; nothing can be compared then.
[[noreturn]] void Unavailable() {
    throw std::runtime_error("MD5 digest unavailable");
}

} // namespace

TMD5Context::TMD5Context() : FState(std::make_unique<State>()) {
    FState->Ctx = EVP_MD_CTX_new();
    if (FState->Ctx == nullptr) {
        throw std::bad_alloc();
    }
}

// Defined here because State is complete only in this file, as the unique_ptr needs to delete it.
TMD5Context::~TMD5Context() {
    EVP_MD_CTX_free(FState->Ctx);
}

// On a context already started this begins anew and drops the bytes fed so far.
void MD5Init(TMD5Context& Context) {
    if (EVP_DigestInit_ex(Context.FState->Ctx, EVP_md5(), nullptr) != 1) {
        Unavailable();
    }
    Context.FState->Started = true;
}

void MD5Update(TMD5Context& Context, const void* Bytes, std::size_t Length) {
    if (!Context.FState->Started) {
        MD5Init(Context);
    }
    // With a Length of 0, Bytes may be null.
    if (Length > 0 && EVP_DigestUpdate(Context.FState->Ctx, Bytes, Length) != 1) {
        Unavailable();
    }
}

TMD5Digest MD5Final(TMD5Context& Context) {
    if (!Context.FState->Started) {
        MD5Init(Context);
    }
    TMD5Digest digest{};
    unsigned int size = 0;
    const int ok = EVP_DigestFinal_ex(Context.FState->Ctx, digest.data(), &size);
    // Reset before the result is checked, so the context can be used again even when this call
    // throws.
    EVP_MD_CTX_reset(Context.FState->Ctx);
    Context.FState->Started = false;
    if (ok != 1 || size != digest.size()) {
        Unavailable();
    }
    return digest;
}

TMD5Digest MD5Buffer(const void* Bytes, std::size_t Length) {
    TMD5Context context;
    MD5Init(context);
    MD5Update(context, Bytes, Length);
    return MD5Final(context);
}

TMD5Digest MD5Buffer(QByteArrayView Bytes) {
    return MD5Buffer(Bytes.data(), static_cast<std::size_t>(Bytes.size()));
}

TMD5Digest MD5String(const QString& Text) {
    // The encoding decides the digest: Korean text gives another one as UTF-8, so digests compare
    // only when both come from the same encoding.
    return MD5Buffer(StringToCp949(Text));
}

QString MD5DigestToHex(const TMD5Digest& Digest) {
    static const char kDigits[] = "0123456789abcdef";
    QString out;
    out.reserve(32);
    for (const std::uint8_t b : Digest) {
        // The byte 0xA7 gives "a" from its high four bits (10) and "7" from its low four.
        out += QLatin1Char(kDigits[b >> 4]);
        out += QLatin1Char(kDigits[b & 0x0F]);
    }
    return out;
}

} // namespace kro
