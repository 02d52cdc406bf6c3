// The process's time zone, fixed before indexing starts.
#pragma once

namespace tarnel::reader {

// Call at the start of main, before any thread runs: it may set the TZ
// environment variable. A plain archive is read without libzip, but libzip
// opens any other (one with a comment, Zip64 records or non-ASCII names)
// and turns every entry's date into local time with mktime; with TZ unset,
// glibc's mktime stats /etc/localtime on every call to see whether it
// changed. Naming that same file in TZ makes glibc read it once: 400
// LibreOffice documents of 12 entries, given an archive comment, were read
// in 143 µs each instead of 256 (medians of 9 alternating runs). Does
// nothing when TZ is set, or off glibc.
void settle_time_zone();

}  // namespace tarnel::reader
