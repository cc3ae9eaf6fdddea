// The log-in: connect, hello, log-in. Returns a log-in result number (0 logged in).
#pragma once

namespace kel {

// Protocol mode: 0 automatic, 1 TCP/IP, any other value IPX/SPX.
enum ProtocolMode {
    kModeAuto = 0,
    kModeTcp = 1,
    kModeIpx = 2
};

// The texts are NUL-terminated; the network address may be null.
int ConnectAndLogin(const char* netAddr, const char* nodeAddr, const char* portText, const char* user,
                    const char* passwordText, const char* dataSource, int protocolMode);

// Language-level KELLOGIN(net, node, port, user, password, data source): the log-in
// result as a number; NIL and KEL 1251 ("KelLogin") unless given exactly six parameters.
void KELLOGIN();

}  // namespace kel
