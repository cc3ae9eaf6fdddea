// The client lock: a recursive lock taken around the body of every language-level
// function of the client and every driver method. Its owner may take it again.
#pragma once

namespace kel {

void ClientLockInit();  // KELPREINIT; runs once, before any other client function
void ClientLock();
void ClientUnlock();

class ClientLockGuard {
public:
    ClientLockGuard() { ClientLock(); }
    ~ClientLockGuard() { ClientUnlock(); }
    ClientLockGuard(const ClientLockGuard&) = delete;
    ClientLockGuard& operator=(const ClientLockGuard&) = delete;
};

}  // namespace kel
