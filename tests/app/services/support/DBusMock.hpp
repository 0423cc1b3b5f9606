// A service on the test's session bus made by python3-dbusmock: one object with the methods the
// test gives it; every call it gets is in its log.
#pragma once

#include "tests/app/services/support/TempDir.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::app::testing {

class DBusMock {
public:
    struct Method {
        std::string name;
        std::string inSignature;
        std::string outSignature;
        std::string code;  // Python run for the call ("ret = 7"), or empty
    };

    DBusMock(const std::filesystem::path& log, std::string service, std::string path, std::string interface)
        : log_(log),
          service_(std::move(service)),
          path_(std::move(path)),
          process_(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--session", "-l", log.string(),
                                            service_, path_, interface}) {}

    // Waits (at most 20 s) for the service's name on the bus, then gives it its methods.
    ::testing::AssertionResult start(const std::vector<Method>& methods) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return ::testing::AssertionFailure() << "no session bus (run under session_env)";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!bus.interface()->isServiceRegistered(QString::fromStdString(service_))) {
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << "timed out waiting for the mock " << service_ << " on the bus";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const Method& method : methods) {
            QDBusMessage add = QDBusMessage::createMethodCall(QString::fromStdString(service_),
                                                              QString::fromStdString(path_),
                                                              "org.freedesktop.DBus.Mock", "AddMethod");
            add << QString() << QString::fromStdString(method.name) << QString::fromStdString(method.inSignature)
                << QString::fromStdString(method.outSignature) << QString::fromStdString(method.code);
            const QDBusMessage reply = bus.call(add, QDBus::Block, 10000);
            if (reply.type() == QDBusMessage::ErrorMessage)
                return ::testing::AssertionFailure() << "AddMethod failed: " << reply.errorMessage().toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    // The calls of the named methods, with their arguments, in order ("Inhibit "Quorvi" "why"").
    std::vector<std::string> calls(const std::vector<std::string>& methods) const {
        std::vector<std::string> out;
        std::istringstream in(readFile(log_));
        for (std::string line; std::getline(in, line);) {
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            const std::string call = line.substr(space + 1);
            for (const std::string& method : methods)
                if (call.starts_with(method + " ") || call == method) out.push_back(call);
        }
        return out;
    }

private:
    std::filesystem::path log_;
    std::string service_;
    std::string path_;
    nettest::LineProcess process_;
};

}  // namespace quorvi::app::testing
