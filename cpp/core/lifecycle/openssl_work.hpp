#pragma once
// Work inside OpenSSL (signing, keys, certificates, libcurl's TLS) on a thread
// that let the interpreter's lock go. OpenSSL frees its state in an exit
// handler of its own, and a daemon thread may still be inside it then. So the
// exiting thread stops such work before the interpreter ends: the work under
// way is waited for (at most a few seconds), and work that would start later
// on another thread never does: that thread stops for good, as the process is
// ending anyway. Process-wide.
namespace korvane::lifecycle {

class OpenSslWork {
public:
    OpenSslWork();
    ~OpenSslWork();
    OpenSslWork(const OpenSslWork&) = delete;
    OpenSslWork& operator=(const OpenSslWork&) = delete;
};

// On the exiting thread, which may still do such work itself.
void stop_openssl_work();

// True once stopped: a long transfer gives up, so its thread leaves.
bool openssl_work_stopping();

}  // namespace korvane::lifecycle
