/*
 * Gathers the globals and the command's writer into a Session; other fields keep their defaults.
 */
#include "cmd/entry_session.h"

namespace ork::cmd {

transfer::Session NewEntrySession(Command& cmd) {
  transfer::Session s;
  s.cli = cli;
  s.environmentID = environmentID;
  s.bucketId = bucketId;
  s.out = cmd.OutOrStdout();
  s.verbose = verbose;
  return s;
}

}  // namespace ork::cmd
