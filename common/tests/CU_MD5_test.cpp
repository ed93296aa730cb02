/*
 * Checks the MD5 helpers against known digests, with inputs chosen around the 64-byte block size.
 * Each input goes through the one-shot byte call, the text call and the init, update, final
 * sequence, and all three must agree. A second test pins the text encoding and the hex form.
 */
#include "common/CU_MD5.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

TEST(MD5, Rfc1321VectorsAndBlockBoundaries) {
    const struct {
        QByteArray Text;
        const char* Hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // The padding fits the block at 55 bytes and spills into a second block from 56.
        {QByteArray(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {QByteArray(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {QByteArray(64, 'a'), "014842d480b571495a4a0363793f7367"},
    };
    TMD5Context context;
    for (const auto& c : cases) {
        EXPECT_EQ(MD5DigestToHex(MD5Buffer(c.Text)), QLatin1String(c.Hex)) << c.Text.size();
        EXPECT_EQ(MD5DigestToHex(MD5String(QString::fromLatin1(c.Text))), QLatin1String(c.Hex)) << c.Text.size();

        // Fed in uneven pieces through one context, reused after each final.
        MD5Init(context);
        // Seven does not divide 64, so pieces cross block edges: in the 80-byte case the piece at
        // offset 63 covers bytes 63 to 69. An empty text skips the loop, so final follows init
        // directly.
        for (qsizetype i = 0; i < c.Text.size(); i += 7) {
            MD5Update(context, c.Text.constData() + i,
                      static_cast<std::size_t>(std::min<qsizetype>(7, c.Text.size() - i)));
        }
        EXPECT_EQ(MD5Final(context), MD5Buffer(c.Text)) << c.Text.size();
    }
}

TEST(MD5, TextIsHashedInCodePage949AndHexIsLowerCase) {
    EXPECT_EQ(MD5DigestToHex(MD5String(QStringLiteral("가나다"))), QStringLiteral("85dcf381c029ffebf758e9a3ba8c42b4"));
    TMD5Digest d{};
    // A byte below 0x10 must keep its leading zero, or the text would fall short of 32 characters.
    d[0] = 0xAB;
    d[15] = 0x0F;
    EXPECT_EQ(MD5DigestToHex(d), QStringLiteral("ab00000000000000000000000000000f"));
}

} // namespace
} // namespace kro
