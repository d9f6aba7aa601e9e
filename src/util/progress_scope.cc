#include "util/progress_scope.h"

#include "util/log.h"

namespace ork {

ProgressScope::ProgressScope(int64_t total_bytes, size_t files, bool show)
    : progress_(total_bytes, files), show_(show) {
  if (!show_) return;
  line_.emplace([this] { return progress_.Render(line_->Width()); }, StatusLine::OnStderr());
  line_->Start();
}

void ProgressScope::Stop() {
  if (line_) line_->Stop();
}

void ProgressScope::Summary(const std::string& line) const {
  if (show_) LogLine(line);
}

}  // namespace ork
