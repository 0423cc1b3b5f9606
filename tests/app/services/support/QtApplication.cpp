// One QCoreApplication for the whole test program, as the application has one for its whole run:
// the tests that need Qt's event loop or its D-Bus connection use it (Qt keeps process-wide state,
// such as the session-bus connection, that must not outlive the application object it began
// under).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

namespace {

class QtApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[32] = "quorvi_app_services_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
