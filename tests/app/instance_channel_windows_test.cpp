// What only Windows shows of the instance channel: one pipe per station,
// whatever the letters its folder is spelled in.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <string>

#include "app/instance_channel.hpp"
#include "app/instance_stations.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using test::counting_listener;
using test::station_in;

TEST(InstanceChannelWindows, TheStationSpelledInOtherLettersIsTheSameStation) {
    test::TempDir dir;
    const Station station = station_in(dir / "Station");
    std::wstring shouted = station.folder().native();
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](wchar_t c) { return std::towupper(c); });
    const Station same = Station::at(std::filesystem::path(shouted), UserFiles{}).value();
    ASSERT_NE(same.folder(), station.folder());
    std::atomic<int> raised = 0;
    const InstanceListener listener = counting_listener(station, raised);

    const auto asked = ask_running_instance_to_raise(same);
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace vistamat
