#pragma once

// A peer of the instance channel that says what the test tells it to, at
// the channel's address (instance_address): a client that connects and
// says nothing, or one the listener should not answer.

#include <string>
#include <string_view>

#include "util/unique_file.hpp"

namespace vistamat::test {

class RawInstanceClient {
public:
    // Connects at once; connected() says whether it did.
    explicit RawInstanceClient(const std::string& address);

    bool connected() const { return connection_.valid(); }
    bool send(std::string_view text);
    // What arrives until the listener hangs up.
    std::string receive_until_closed();

private:
    UniqueFile connection_;
};

}  // namespace vistamat::test
