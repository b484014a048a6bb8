#pragma once

#include <stdexcept>

// A send that could not find its remote host. It is not caught by the engine:
// the application object shows its text and the event loop goes on.
class UdpSockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
