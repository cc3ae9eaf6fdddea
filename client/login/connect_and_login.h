// The log-in: connect, hello, log-in. Returns a log-in result number (0 logged in).
#pragma once

namespace kel {

enum ProtocolMode { kProtocolAuto = 0, kProtocolTcp = 1, kProtocolIpx = 2 };

int ConnectAndLogin(const char* netAddr, const char* nodeAddr, const char* portText, const char* user,
                    const char* passwordText, const char* dataSource, int protocolMode);

}  // namespace kel
