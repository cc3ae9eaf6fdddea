/*
 * Reads one named connection's values from its registry key and logs in with them. A missing node
 * address, user or password ends it with -1 before any log-in.
 */
#include "client/config/named_connection.h"

#include "client/config/registry_text.h"
#include "client/login/connect_and_login.h"
#include "client/text/compare_no_case.h"

namespace kel {

int ConnectByName(const std::string& name, StoredPassword stored)
{
    const std::string keyPath = kConnectionsKey + name;
    const RegistryValue<80> netAddr(keyPath, "KELNETADDR");
    const RegistryValue<80> nodeAddr(keyPath, "KELNODEADDR");
    const RegistryValue<10> socket(keyPath, "KELSOCKET");
    const RegistryValue<80> dataSource(keyPath, "KELCS");
    const RegistryValue<80> user(keyPath, "KELUSER");
    // The password's buffer is wiped when the function returns, on every path out.
    const SecretRegistryValue<80> password(keyPath, "KELPASSWD");
    const RegistryValue<30> proto(keyPath, "KELPROTO");
    // Every value is read first, so the password is cleared from the registry only once it sits in
    // the local buffer.
    if (stored == StoredPassword::Clear)
        WriteRegistryString(keyPath, "KELPASSWD", "");

    if (nodeAddr.empty())
        return -1;
    const bool tcp = CompareNoCase(proto.c_str(), "TCP/IP") == 0;
    const char* port = socket.c_str();
    // With KELSOCKET empty, TCP/IP takes port 19C8 and any other protocol takes 4546.
    if (socket.empty())
        port = tcp ? kDefaultTcpPort : kDefaultOtherPort;
    if (user.empty() || password.empty())
        return -1;

    int mode = kModeAuto;
    if (tcp)
        mode = kModeTcp;
    else if (CompareNoCase(proto.c_str(), "IPX/SPX") == 0)
        mode = kModeIpx;

    return ConnectAndLogin(netAddr.c_str(), nodeAddr.c_str(), port, user.c_str(), password.c_str(), dataSource.c_str(),
                           mode);
}

}  // namespace kel
