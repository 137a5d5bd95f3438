/*
 * Starts the application: plugins and handlers are registered on a builder, the context is
 * produced on a separate thread, then the application is built and its event loop runs. A failed
 * context or build ends the process with a line on stderr. run_with takes the producer as a
 * parameter, so another context can be supplied; run uses the fixed one.
 */
#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "app/commands.h"
#include "app/config.h"
#include "app/page_assets.h"
#include "app/permissions.h"
#include "app/startup.h"
#include "shell/builder.h"
#include "shell/launch_at_login.h"
#include "shell/url_opener.h"

namespace larkspire {
namespace {

constexpr size_t kContextStackBytes = 8388608;
// Lets a parent process tell a missing context from the failures that go through fatal, which exit
// with EXIT_FAILURE.
constexpr int kNoContextExitStatus = 101;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

// Shared by two threads without a lock: the starting thread reads the results only after the join.
// An empty context means that the producer failed and error holds its text.
struct ContextJob {
  const ContextProducer* producer;
  std::optional<shell::Context> context;
  std::string error;
};

void* produce_on_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception may not leave the thread: it would end the process without the line below.
  try {
    if (auto produced = (*job->producer)())
      job->context = *produced;
    else
      job->error = produced.error();
  } catch (const std::exception& error) {
    job->error = error.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

// Runs the producer on a thread with an 8 MiB stack and waits for it.
shell::Context produce_on_big_stack(const ContextProducer& producer) {
  ContextJob job{.producer = &producer, .context = std::nullopt, .error = {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, produce_on_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread functions return the error instead of setting errno, so rc itself goes to strerror. It
  // holds the first failure, since no thread is created after a failed stack size.
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The thread writes into job, which lives in this stack frame, so the function must not return
  // before the join.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 job.error.c_str());
    std::exit(kNoContextExitStatus);
  }
  return *job.context;
}

std::string executable_path() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  // An empty path stands for a link that could not be resolved; it does not stop the start.
  return error ? std::string() : path.string();
}

}  // namespace

std::expected<shell::Context, std::string> produce_context() {
  return shell::Context{
      .config = &configuration(), .assets = &page_assets(), .permissions = &permission_table()};
}

void run() { run_with(produce_context); }

void run_with(const ContextProducer& producer) {
  shell::Builder builder;
  builder.plugin(shell::child_process_plugin());
  builder.plugin(shell::launch_at_login_plugin(shell::LaunchAtLoginSettings{
      .name = std::string(configuration().product_name),
      .program = executable_path(),
      .args = {"--minimized"},
  }));
  builder.setup(startup);
  builder.invoke_handler(handle_command);

  shell::Context context = produce_on_big_stack(producer);
  auto application = builder.build(context);
  if (!application) fatal("error while building the application: " + application.error());
  application->run(on_run_event);
}

}  // namespace larkspire
