// One QApplication on Qt's offscreen platform for the whole test program: the panel's widgets are
// built and read without a display.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace {

class PanelApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[32] = "quorvi_app_panel_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new PanelApplicationEnvironment);

}  // namespace
