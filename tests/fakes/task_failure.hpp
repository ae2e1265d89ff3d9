#pragma once
// The message of the failure a task ends with, for tables of error texts.

#include <exception>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/block_on.hpp"
#include "platform/runtime.hpp"

namespace zavro::test {

// The message, or "" when the task succeeds: for tables whose rows either
// fail or go through.
template <typename T>
std::string outcome_of(platform::runtime::Task<T> task) {
  try {
    platform::runtime::block_on(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

template <typename T>
std::string failure_of(platform::runtime::Task<T> task) {
  std::string message = outcome_of(std::move(task));
  if (message.empty()) ADD_FAILURE() << "no failure";
  return message;
}

// The failure itself, for tests that read its kind; null (and a test
// failure) when the task succeeds.
template <typename T>
std::exception_ptr error_of(platform::runtime::Task<T> task) {
  try {
    platform::runtime::block_on(std::move(task));
  } catch (...) {
    return std::current_exception();
  }
  ADD_FAILURE() << "no failure";
  return nullptr;
}

}  // namespace zavro::test
