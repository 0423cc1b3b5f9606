// The standard headers most translation units of the project include, precompiled
// (cmake/QuorviPch.cmake). Only headers nearly every file uses belong here: GCC processes
// everything a precompiled header holds in each translation unit that takes it, so a header
// that few files use (Asio, JSON) costs the others more than it saves.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>
