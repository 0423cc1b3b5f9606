// GoogleTest, precompiled once per test program (cmake/QuorviPch.cmake).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
