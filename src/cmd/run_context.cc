/*
 * Builds the context a verb runs with and carries its output and its questions. CurrentContext
 * copies the run state, so it must run after option parsing and the pre-runs; a global changed
 * later does not reach a context already made. Lines for people go through `out`, while a JSON
 * result goes through `json_out`.
 */
#include "cmd/run_context.h"

#include <cstdarg>
#include <cstdlib>

#include "cmd/run_state.h"
#include "shell/helpers.h"
#include "util/printf.h"
#include "util/prompt.h"
#include "util/standard_streams.h"

namespace ork::cmd {

Error SilentFailure() { return Error::Make<SilentFailureError>(); }

const api::NimbaraCli& RunContext::Client() const {
  if (!cli) std::abort();  // a verb outside the groups that log in
  return *cli;
}

void RunContext::Print(std::string_view text) const {
  if (out) (void)out->Write(text);
}

void RunContext::Println(std::string_view text) const {
  // The newline joins the text before printing, so a line reaches the writer in one write.
  std::string line(text);
  line.push_back('\n');
  Print(line);
}

void RunContext::Printf(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  std::string text = StringVPrintf(format, args);
  va_end(args);
  Print(text);
}

bool Confirm(const RunContext& ctx, const std::string& label, const std::string& description) {
  if (!ctx.interactive) return true;
  if (ctx.json) {
    // Standard output carries the JSON only.
    if (!description.empty()) (void)StderrWriter()->Write(description);
    // Anything but a successful prompt counts as a refusal, including a prompt that fails to run.
    if (ConfirmationPrompt(label, false, PromptTo::kStandardError)->Run().ok()) return true;
    if (ctx.json_out) (void)ctx.json_out->Write("{\"canceled\": true}\n");
    return false;
  }
  if (!ctx.command) return false;  // nowhere to ask
  return shell::ConfirmOrCancel(*ctx.command, ctx.interactive, label, description);
}

RunContext CurrentContext(shell::Command& cmd) {
  RunContext ctx;
  ctx.cli = cli;
  ctx.environmentID = environmentID;
  ctx.bucketId = bucketId;
  ctx.projectID = projectID;
  ctx.out = cmd.OutOrStdout();
  if (json_output) {
    ctx.json = true;
    // `json_out` must take the command's writer before `out` is replaced, or the JSON would be
    // discarded too.
    ctx.json_out = ctx.out;
    ctx.out = std::make_shared<DiscardWriter>();
  }
  ctx.dry_run = dryRun;
  ctx.verbose = verbose;
  ctx.quiet = quiet;
  ctx.interactive = interactive;
  ctx.force = force;
  ctx.stderr_terminal = Streams().ErrorIsTerminal();
  ctx.apikey = apikey;
  ctx.command = &cmd;
  return ctx;
}

}  // namespace ork::cmd
