// One application on Qt's offscreen platform for the whole program: made before the first test
// and gone after the last, before the program's statics (an application made a second time
// leaves Qt's animation timer stopped).
#include <QApplication>

#include <gtest/gtest.h>

namespace {

class OffscreenApplication final : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "quorvi_offscreen_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new OffscreenApplication);

}  // namespace
