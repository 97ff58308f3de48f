#include "common/address_redaction.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

struct RedactionCase {
  const char* text;
  const char* expected;
};

class AddressRedactionTest : public testing::TestWithParam<RedactionCase> {};

TEST_P(AddressRedactionTest, HidesOnlyThePassword) {
  EXPECT_EQ(redact_address_passwords(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    AddressForms, AddressRedactionTest,
    testing::Values(
        RedactionCase{"http://user:secret@host", "http://user:***@host"},
        RedactionCase{"https://user:secret@host:8443/v1/x?y=1#z", "https://user:***@host:8443/v1/x?y=1#z"},
        RedactionCase{"http://user:secret@[::1]:3128/", "http://user:***@[::1]:3128/"},
        RedactionCase{"http://user:s%40cr%3At@host", "http://user:***@host"},
        // An unencoded '@' or ':' in the password: all of it up to the last '@' is hidden.
        RedactionCase{"http://user:se@cr:et@host/p", "http://user:***@host/p"},
        RedactionCase{"foo://user:secret@127.0.0.1:3128", "foo://user:***@127.0.0.1:3128"},
        RedactionCase{"http://user@host", "http://user@host"},
        RedactionCase{"http://user:@host", "http://user:@host"},
        RedactionCase{"http://host:8080/a@b:c", "http://host:8080/a@b:c"},
        RedactionCase{"http://[::1]:8080", "http://[::1]:8080"},
        // Proxy variables may leave the scheme out.
        RedactionCase{"user:secret@127.0.0.1:3128", "user:***@127.0.0.1:3128"},
        // Broken syntax still hides what looks like a password.
        RedactionCase{"http:/user:secret@host", "http:/user:***@host"},
        RedactionCase{"http://user:secret@", "http://user:***@"},
        RedactionCase{"://:secret@host", "://:***@host"},
        // Addresses inside running text, as failure texts quote them.
        RedactionCase{"Unsupported proxy scheme for 'foo://user:secret@127.0.0.1:3128'",
                      "Unsupported proxy scheme for 'foo://user:***@127.0.0.1:3128'"},
        RedactionCase{"Request timed out (https://a:b@h/v1) after 30 s; proxy user:pw@p:1",
                      "Request timed out (https://a:***@h/v1) after 30 s; proxy user:***@p:1"},
        RedactionCase{"redirect from http://a:one@x to http://b:two@y refused",
                      "redirect from http://a:***@x to http://b:***@y refused"},
        RedactionCase{"https_proxy=user:secret@proxy", "https_proxy=user:***@proxy"},
        // Text without a password is left alone.
        RedactionCase{"mail user@example.com at 12:30", "mail user@example.com at 12:30"},
        RedactionCase{"", ""}, RedactionCase{"no address here", "no address here"},
        RedactionCase{"https://api.example.test", "https://api.example.test"}));

}  // namespace
}  // namespace zarvo
