// The toolkit's loop in a real X server: the application is created once the
// window exists, updated every frame, closed from another thread, and
// destroyed before the window goes.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/x_server.hpp"
#include "toolkit/window.hpp"

namespace vistamat::toolkit {
namespace {

struct Counts {
    std::atomic<int> frames{0};
    std::atomic<bool> destroyed{false};
    std::thread closer;
};

class ClosesItself : public App {
public:
    explicit ClosesItself(Counts& counts) : counts_(counts) {}
    ~ClosesItself() override { counts_.destroyed = true; }

    void update(Context& context) override {
        if (++counts_.frames == 3) {
            // As the quit sequence does: from a worker thread, by the handle alone.
            counts_.closer = std::thread([handle = context.handle()] { handle.close(); });
        }
        context.request_repaint_after(std::chrono::milliseconds(10));
    }

private:
    Counts& counts_;
};

TEST(RunApp, ClosesWhenAskedFromAnotherThreadAfterDestroyingTheApplication) {
    test::XServer x;
    ::setenv("DISPLAY", x.name().c_str(), 1);
    Counts counts;
    bool created_with_fonts = false;
    const auto result = run_app("Vistamat", WindowOptions{"essai", 320, 200, true}, [&](Context& context) {
        created_with_fonts = context.fonts().body != nullptr && context.fonts().large != nullptr;
        return std::make_unique<ClosesItself>(counts);
    });
    if (counts.closer.joinable()) counts.closer.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(created_with_fonts);
    EXPECT_GE(counts.frames.load(), 3);
    EXPECT_TRUE(counts.destroyed);
}

}  // namespace
}  // namespace vistamat::toolkit
