#include "nodefiles/internal/write_file.h"

#include <optional>
#include <string_view>

#include "gotemplate/template.h"
#include "nodefiles/node_files.h"
#include "util/read_file.h"

namespace vq::nodefiles {
namespace {

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `err` with the failing template as data.
Error InTemplate(const Error& err, const File& file, int line) {
  return Error::WithDetail(err, TemplateFailure{.path = file.path_to_template, .line = line});
}

// The engine's failure, placed at its line when that lies in this template
// (`name`, as parsed) and not in another one.
Error EngineError(const gotemplate::Error& err, const File& file, std::string_view name) {
  return InTemplate(Error::New(err.message()), file, err.source() == name ? err.line() : 0);
}

}  // namespace

std::optional<TemplateFailure> FindTemplateFailure(const Error& err) {
  if (const TemplateFailure* at = err.Detail<TemplateFailure>()) {
    return *at;
  }
  return std::nullopt;
}

Error WriteFile(const log::Logger& log, const host::HostEnv& env, const File& file,
                const files::WriteOpts& opts) {
  const std::string name(BaseName(file.path_to_template));
  gotemplate::TemplateSet set(gotemplate::TemplateSet::Mode::kHtml);

  // Templates come from a real directory; only the files written are the node's.
  Result<std::string> text = ReadFile(file.path_to_template);
  Error err = text.ok() ? Error() : InTemplate(text.error(), file, 0);
  if (err.ok()) {
    if (std::optional<gotemplate::Error> parse = set.Parse(name, *text)) {
      err = EngineError(*parse, file, name);
    }
  }
  if (!err.ok()) {
    log.Error("failed to parse template " + file.path_to_template, err);
    return err;
  }

  std::string out;
  if (std::optional<gotemplate::Error> exec = set.Execute(name, file.template_data, out)) {
    err = EngineError(*exec, file, name);
    log.Error("failed to execute template", err);
    return err;
  }

  if (err = files::WriteFileAtomically(env, file.write_path, out, opts); !err.ok()) {
    log.Error("failed to write file " + file.write_path, err);
    return err;
  }
  return {};
}

}  // namespace vq::nodefiles
