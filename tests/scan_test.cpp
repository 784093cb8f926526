// (Placeholder until the scan tests land.)
#include <gtest/gtest.h>
