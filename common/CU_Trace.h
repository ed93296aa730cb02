#pragma once
// Debug trace lines: "[host hh:mm:ss ] text" on standard error (unless the program keeps its standard error for
// what went wrong), and the same text in the daily log's "Debug" category; standard error gets the line at most
// once, also when the log cannot be written.

#include <QString>

namespace kro {

void DebugTrace(const QString& Text);
// The program's tag in trace lines (the server uses "KRO Svc"); empty until set.
void SetTraceHost(const QString& Host);
QString TraceHost();
// Trace is on from the start.
void SetTraceEnabled(bool On);
bool TraceEnabled();
// Trace lines go to standard error too, from the start; off, they go to the daily log only.
void SetTraceOnStandardError(bool On);

} // namespace kro
