#pragma once
// Debug trace lines: "[host hh:mm:ss ] text" on standard error, and the same text in the daily log's
// "Debug" category; standard error gets the line once, also when the log cannot be written.

#include <QString>

namespace kro {

void DebugTrace(const QString& Text);
// The program's tag in trace lines (the server uses "KRO Svc"); empty until set.
void SetTraceHost(const QString& Host);
QString TraceHost();
// Trace is on from the start.
void SetTraceEnabled(bool On);
bool TraceEnabled();

} // namespace kro
