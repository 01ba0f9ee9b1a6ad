#pragma once

// Stations for the instance channel's tests, and listeners that count how
// often they were asked to raise the window.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "app/instance_channel.hpp"
#include "app/station.hpp"

namespace vistamat::test {

inline Station station_in(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return Station::at(folder, UserFiles{}).value();
}

inline InstanceListener counting_listener(const Station& station, std::atomic<int>& raised) {
    auto listener = InstanceListener::listen(station, [&raised] { ++raised; });
    if (!listener) ADD_FAILURE() << listener.error();
    return std::move(listener).value();
}

inline std::string address_of(const Station& station) {
    auto address = instance_address(station);
    if (!address) ADD_FAILURE() << address.error();
    return address ? address.value() : std::string();
}

}  // namespace vistamat::test
