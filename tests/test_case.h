// Shows a parameterised test's case by its `name` in test listings and failure messages, instead
// of a dump of its bytes. gtest prints a parameter with the operator<< that argument-dependent
// lookup finds: for a case type of a test file's unnamed namespace that is the using-declaration
// below, which every test file including this header shares; for one of the global namespace, the
// template itself.
#ifndef VORLANE_TEST_CASE_H
#define VORLANE_TEST_CASE_H

#include <ostream>
#include <string>
#include <type_traits>

template <typename Case, typename = std::enable_if_t<std::is_class<Case>::value>,
          typename = decltype(std::declval<std::ostream&>() << std::declval<const Case&>().name)>
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

namespace {
using ::operator<<;
}  // namespace

#endif
