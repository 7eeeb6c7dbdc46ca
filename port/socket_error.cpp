/*
 * Keeps each thread's last socket error and turns POSIX errno values into the Winsock-style codes
 * that the socket calls report. The code lives in a thread_local, so a failure on one thread never
 * changes what another thread reads back with lastSocketError.
 */
#include "port/socket_error.h"

#include <cerrno>

namespace port {

namespace {
// Starts at 0 on every thread, so a thread that has not failed yet reads no error.
thread_local int t_lastError = 0;
} // namespace

int lastSocketError() {
    return t_lastError;
}

void setLastSocketError(int error) {
    t_lastError = error;
}

// Several errno values share one code (EBADF and ENOTSOCK both give WSAENOTSOCK), and any value
// not listed gives WSASYSCALLFAILURE.
int socketErrorFromErrno(int errnoValue, bool connecting) {
    switch (errnoValue) {
    case 0:
        return 0;
    // EWOULDBLOCK gets its own label only where it differs from EAGAIN, since two equal case
    // labels would not compile.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return WSAEWOULDBLOCK;
    // A non-blocking connect that is under way fails with EINPROGRESS; with `connecting` true this
    // becomes WSAEWOULDBLOCK, the answer the socket header promises for such a connect, while any
    // other call gets WSAEINPROGRESS.
    case EINPROGRESS:
        return connecting ? WSAEWOULDBLOCK : WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
    case EBADF:
        return WSAENOTSOCK;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ECONNRESET:
    case EPIPE: // writing to a connection the peer has reset
        return WSAECONNRESET;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case EINTR:
        return WSAEINTR;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    default:
        return WSASYSCALLFAILURE;
    }
}

} // namespace port
