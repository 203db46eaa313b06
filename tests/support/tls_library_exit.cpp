// Compiled into every test program (see CMakeLists.txt), before main() runs.
//
// Qt's threads end detached: QThread::wait() returns before the thread's thread-local destructors
// have run. OpenSSL's own exit-time cleanup deletes its per-thread key, so a peer's or a network
// manager's thread that is still ending as the process exits loses its error queue and random
// generators, which LeakSanitizer then reports with no owner. The library is left to the end of
// the process instead, as the program does; what our code loses is still reported.
#include <openssl/ssl.h>

namespace {

const bool tls_library_kept_until_exit = OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

} // namespace
