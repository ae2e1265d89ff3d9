// The shared header set of the tests: the program's own plus GoogleTest.
#pragma once
#include "pch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
