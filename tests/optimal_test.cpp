// (Placeholder until the optimal tests land.)
#include <gtest/gtest.h>
