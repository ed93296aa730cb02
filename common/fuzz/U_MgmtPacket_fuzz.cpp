// libFuzzer target for the management frame as it arrives from the network: the stream reader, the frame
// check, the checksum, the field accessors of the command table, the inflation of compressed payloads and the
// login text (operator ID, password and the proof behind its NUL) of login requests and answers.
#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"

#include <QBuffer>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Inflated payloads are bounded lower than in the programs so that a run stays fast.
constexpr qsizetype kMaxInflate = 1 << 20;

void Exercise(const kro::TMgmtPacket& Frame) {
    (void)Frame.Check();
    (void)kro::CalcPacketChecksum(Frame.Bytes());
    if (const kro::TMgmtCommand* command = kro::FindMgmtCommand(Frame.Code())) {
        for (const kro::TMgmtField& f : command->Request) {
            (void)kro::ReadMgmtField(Frame, f);
            (void)Frame.Text(f.Offset, f.Width);
            (void)Frame.Field(f.Offset, f.Width);
        }
        for (const kro::TMgmtField& f : command->ReplyFields) {
            (void)kro::ReadMgmtField(Frame, f);
            (void)Frame.F64(f.Offset);
        }
    }
    (void)Frame.Inflate(kro::MgmtCompressedOffset, kMaxInflate);
    (void)Frame.Inflate(kro::MgmtHeaderSize, kMaxInflate);
    (void)Frame.Text();
    (void)kro::ParseLoginText(Frame);
    (void)kro::LoginProofOf(Frame);
}

// The input as the text field of a well-formed login request: what a stranger controls once the frame passes the
// reader's checks. A proof found there is put back, as the server does into its answer.
void ExerciseLoginText(QByteArrayView Input) {
    kro::TMgmtPacket login = kro::TMgmtPacket::Standard(kro::cmdLogin, 0, 7, 0, QString());
    login.SetField(kro::MgmtTextOffset, Input.first(std::min<qsizetype>(Input.size(), kro::MgmtTextSize)));
    const kro::TLoginText text = kro::ParseLoginText(login);
    if (!text.Proof.isEmpty()) {
        (void)kro::IsLoginProofForm(text.Proof);
        (void)kro::SetLoginProof(login, text.Proof);
        (void)kro::LoginProofOf(login);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const QByteArrayView input(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));

    // The whole input as one frame.
    QString message;
    (void)kro::CheckMgmtPacket(input, kro::MgmtSuffix, message);
    Exercise(kro::TMgmtPacket(input.toByteArray()));

    ExerciseLoginText(input);

    // The input as a stream arriving in pieces whose sizes the first byte chooses.
    kro::TMgmtFrameReader reader;
    const qsizetype piece = Size > 0 ? 1 + Data[0] : 1;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        reader.Append(input.sliced(at, std::min(piece, input.size() - at)));
        kro::TMgmtPacket frame;
        int result = 0;
        while (reader.Next(frame, result) == kro::TMgmtFrameReader::Status::Frame) {
            Exercise(frame);
        }
    }

    // The input read from a device, as the blocking readers do.
    QByteArray bytes = input.toByteArray();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    for (int i = 0; i < 4; ++i) {
        kro::TMgmtPacket frame;
        QString error;
        if (!kro::ReadMgmtFrame(buffer, 0, frame, error)) {
            break;
        }
        Exercise(frame);
    }
    return 0;
}
