// The real host serving the test fixture page instead of the page build: end-to-end tests use
// it to probe the policy with a page made for that.
#include "app/run.h"

namespace fixture {
const larkspire::shell::AssetTable& page_assets();
}

int main() {
  larkspire::run_with([]() -> std::expected<larkspire::shell::Context, std::string> {
    auto context = larkspire::produce_context();
    if (context) context->assets = &fixture::page_assets();
    return context;
  });
}
