// The `environments` group: the environments of a project.
#include "cmd/groups.h"
#include "cmd/json_output.h"
#include "cmd/lister.h"
#include "cmd/run_context.h"
#include "cmd/run_state.h"
#include "cmd/runner.h"
#include "cmd/scope.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

/// The environments of a project, cursor-paged.
class EnvironmentLister final
    : public ServiceLister<api::ListEnvironmentsByProjectParams, api::Environment> {
 public:
  // The request is built here from ctx.projectID, so the project must be settled before the lister
  // is made. The base takes ctx.projectID because the ProjectID member is initialised only after
  // it. The ID member passed last is the cursor: the next page starts after the last record's ID.
  explicit EnvironmentLister(const RunContext& ctx)
      : ServiceLister(
            ctx, api::ListEnvironmentsByProjectParams().WithProjectguid(ctx.projectID),
            [](auto& client, auto& request) {
              return client.Environments.ListEnvironmentsByProject(request);
            },
            &api::Environment::ID),
        ProjectID(ctx.projectID) {}

  // A missing name prints as empty text, so a record with only the ID "e1" gives " -  (e1)".
  Error Item(api::Environment environment) override {
    ctx.Print(" - " + OneLine(environment.Name.value_or("")) + " (" + OneLine(environment.ID) +
              ")\n");
    return {};
  }
  void NotFound() override { ctx.Println("No Environments found for given project."); }

  const std::string ProjectID;

 protected:
  // Reached through Lister::Header, which lets only the walk's first total through.
  void PrintHeader(int64_t total) override {
    ctx.Print(std::to_string(total) + " environment(s) for current project (" + OneLine(ProjectID) +
              "): \n");
  }
};

}  // namespace

Error EnvironmentsCommandList(RunContext& ctx, const NoOptions& /*options*/, const Args& /*args*/) {
  // One lister serves one walk: its printedHeader flag is never reset.
  EnvironmentLister lister(ctx);
  return PaginateOrJson<api::Environment>(ctx, lister);
}

void AddEnvironmentsCommands(Command& root) {
  Command& environments = root.AddCommand(NewCommand("environments", "View environments"));
  // Declared on the group, since the lister reads ctx.projectID as soon as it is made.
  DeclareNeeds(environments, Needs::kProject);
  AddProjectOption(environments.PersistentFlags());

  AddVerb<NoOptions>(environments, "list", "List environments for given project",
                     EnvironmentsCommandList, [](OptionSet& f, NoOptions&) { AddJsonOption(f); });
}

}  // namespace ork::cmd
