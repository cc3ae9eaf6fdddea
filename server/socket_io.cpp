/*
 * Blocking loops over recv and send that retry on EINTR and on short transfers until every byte
 * has moved. ReadFrame reads the two length bytes, then the rest of the frame into one buffer that
 * keeps those bytes at its front.
 */
#include "server/socket_io.h"

#include "wire/frame.h"

#include <cerrno>
#include <sys/socket.h>

namespace kelsrv {

bool ReadExact(int fd, uint8_t* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // recv returns 0 at end of stream; a receive timeout set through SO_RCVTIMEO also gives -1
        // and ends up here.
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* buf, size_t n)
{
    size_t sent = 0;
    while (sent < n) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        ssize_t r = ::send(fd, buf + sent, n - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        sent += size_t(r);
    }
    return true;
}

bool ReadFrame(int fd, Bytes& frame)
{
    uint8_t len[2];
    if (!ReadExact(fd, len, 2))
        return false;
    const size_t length = kel::ReadFrameLength(len, kel::LengthOrder::Wire);
    // The length counts its own two bytes, so a value under 2 is no frame, and length - 2 would
    // wrap.
    if (length < 2)
        return false;
    frame.assign(length, 0);
    frame[0] = len[0];
    frame[1] = len[1];
    return ReadExact(fd, frame.data() + 2, length - 2);
}

}  // namespace kelsrv
