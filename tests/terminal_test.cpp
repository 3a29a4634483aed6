// Which locale the environment names for a terminal: UTF-8 or not decided from LC_ALL,
// LC_CTYPE and LANG alone where they name a codeset, and from the C library's answer
// (the fallback) only where they do not.

#include <gtest/gtest.h>

#include "terminal.h"

namespace {

using filter::environment_names_utf8;

TEST(EnvironmentNamesUtf8, ACodesetOfUtf8InAnySpellingIsUtf8WhateverTheLibrarySays) {
  for (const char* value : {"C.UTF-8", "C.utf8", "ja_JP.UTF-8", "ja_JP.utf8", "en_US.Utf-8", "de_DE.UTF8@euro"}) {
    EXPECT_TRUE(environment_names_utf8(nullptr, nullptr, value, false)) << value;
    EXPECT_TRUE(environment_names_utf8(nullptr, value, nullptr, false)) << value;
    EXPECT_TRUE(environment_names_utf8(value, nullptr, nullptr, false)) << value;
  }
}

TEST(EnvironmentNamesUtf8, AnotherCodesetIsNotUtf8WhateverTheLibrarySays) {
  for (const char* value : {"ja_JP.SJIS", "ja_JP.eucJP", "en_US.ISO-8859-1", "C.UTF-16", "C.UTF-8x", "x.UTF"}) {
    EXPECT_FALSE(environment_names_utf8(nullptr, nullptr, value, true)) << value;
  }
}

TEST(EnvironmentNamesUtf8, WithoutACodesetTheLibraryDecides) {
  for (const char* value : {"C", "POSIX", "ja_JP", "ja_JP@euro", "C.", "C.@x"}) {
    EXPECT_TRUE(environment_names_utf8(nullptr, nullptr, value, true)) << value;
    EXPECT_FALSE(environment_names_utf8(nullptr, nullptr, value, false)) << value;
  }
  EXPECT_TRUE(environment_names_utf8(nullptr, nullptr, nullptr, true));
  EXPECT_FALSE(environment_names_utf8(nullptr, nullptr, nullptr, false));
  EXPECT_TRUE(environment_names_utf8("", "", "", true)) << "set but empty counts as not set";
  EXPECT_FALSE(environment_names_utf8("", "", "", false)) << "set but empty counts as not set";
}

TEST(EnvironmentNamesUtf8, LcAllComesFirstThenLcCtypeThenLang) {
  EXPECT_TRUE(environment_names_utf8("C.UTF-8", "ja_JP.SJIS", "ja_JP.SJIS", false));
  EXPECT_FALSE(environment_names_utf8("ja_JP.SJIS", "C.UTF-8", "C.UTF-8", true));
  EXPECT_TRUE(environment_names_utf8(nullptr, "C.UTF-8", "ja_JP.SJIS", false));
  EXPECT_FALSE(environment_names_utf8(nullptr, "ja_JP.SJIS", "C.UTF-8", true));
  EXPECT_TRUE(environment_names_utf8("", "", "C.UTF-8", false)) << "empty ones are passed over";
  EXPECT_FALSE(environment_names_utf8("", "ja_JP.eucJP", "C.UTF-8", true)) << "empty ones are passed over";
  // The first one that is set decides even when it names no codeset: LANG is not
  // looked at then.
  EXPECT_FALSE(environment_names_utf8("C", nullptr, "C.UTF-8", false));
  EXPECT_TRUE(environment_names_utf8("C", nullptr, "ja_JP.SJIS", true));
}

}  // namespace
