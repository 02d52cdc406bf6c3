// The process's time zone, fixed before indexing starts.
#pragma once

namespace tarnel::reader {

// Call at the start of main, before any thread runs: it may set the TZ
// environment variable. Word documents are read with libzip, which turns
// every entry's date into local time with mktime; with TZ unset, glibc's
// mktime stats /etc/localtime on every call to see whether it changed,
// several system calls per document. Naming that same file in TZ makes
// glibc read it once. Does nothing when TZ is set, or off glibc.
void settle_time_zone();

}  // namespace tarnel::reader
