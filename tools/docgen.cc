// Writes the provider's documentation in the registry's layout (docs/index.md
// and docs/resources/<name>.md) from the provider's own schema and the
// examples, so that the reference cannot drift from the code.
//
//   docgen <source dir>          rewrite the docs
//   docgen --check <source dir>  exit 1 when the committed docs differ
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/schema.h"
#include "tessaro/provider.h"

namespace fs = std::filesystem;

namespace {

// What each resource type is for, shown above its reference.
const std::map<std::string, std::string>& Summaries() {
  static const std::map<std::string, std::string> kSummaries = {
      {"tessaro_site",
       "Onboards a web site to Tessaro, applies its site settings and reports the DNS records "
       "to create."},
      {"tessaro_acl_security_rule",
       "Sets one access-control rule of a site: blocked countries and continents, blocked URLs, "
       "blocked or allowed IP addresses. Destroying the resource clears the rule."},
      {"tessaro_waf_security_rule",
       "Sets one web-application-firewall rule of a site: the action of a threat rule, the DDoS "
       "rule or the bot access rule. Destroying the resource resets the rule to its default."},
      {"tessaro_security_rule_exception",
       "Manages one exception (whitelist) of a security rule of a site."},
      {"tessaro_vorn_rule", "Manages one Vorn Rule (custom rule) of a site."},
      {"tessaro_data_center", "Manages one origin data center of a site."},
      {"tessaro_data_center_server", "Manages one server of a site's data center."},
      {"tessaro_custom_certificate",
       "Uploads a custom TLS certificate to a site. The private key and the passphrase are kept "
       "in the state only as their SHA-256 digests."},
  };
  return kSummaries;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TypeName(tf::ValueType t) {
  switch (t) {
    case tf::ValueType::kBool: return "Boolean";
    case tf::ValueType::kInt: return "Number";
    case tf::ValueType::kString: return "String";
    case tf::ValueType::kStringList: return "List of String";
  }
  return "String";
}

std::string DefaultText(const tf::Attribute& a) {
  if (!a.default_value) return "";
  if (auto s = std::get_if<std::string>(&*a.default_value)) {
    return s->empty() ? "" : " Defaults to `\"" + *s + "\"`.";
  }
  return "";
}

// One bullet per attribute: name, type and flags, description.
std::string Bullet(const tf::Attribute& a) {
  std::string flags = TypeName(a.type);
  if (a.sensitive) flags += ", Sensitive";
  if (a.force_new) flags += ", Forces replacement";
  std::string desc = a.description;
  std::replace(desc.begin(), desc.end(), '\n', ' ');
  return "- `" + a.name + "` (" + flags + ") " + desc + DefaultText(a) + "\n";
}

std::string Section(const std::string& title, const std::vector<tf::Attribute>& attrs,
                    bool (*keep)(const tf::Attribute&)) {
  std::string out;
  for (const auto& a : attrs)
    if (keep(a)) out += Bullet(a);
  return out.empty() ? "" : "### " + title + "\n\n" + out + "\n";
}

std::string Reference(const std::vector<tf::Attribute>& attrs, bool with_id) {
  std::string out = "## Schema\n\n";
  out += Section("Required", attrs, [](const tf::Attribute& a) { return a.required; });
  out += Section("Optional", attrs,
                 [](const tf::Attribute& a) { return a.optional && !a.required; });
  std::string computed =
      Section("Read-Only", attrs, [](const tf::Attribute& a) { return a.computed && !a.optional; });
  if (with_id) {
    std::string id_line = "- `id` (String) The resource ID.\n";
    computed = computed.empty() ? "### Read-Only\n\n" + id_line + "\n"
                                : computed.insert(std::string("### Read-Only\n\n").size(), id_line);
  }
  return out + computed;
}

std::string CodeBlock(const std::string& lang, const std::string& text) {
  return "```" + lang + "\n" + text + (text.empty() || text.back() == '\n' ? "" : "\n") + "```\n\n";
}

std::map<fs::path, std::string> Generate(const fs::path& src) {
  tf::Provider p = tessaro::Provider();
  std::map<fs::path, std::string> docs;
  docs["docs/index.md"] =
      "---\npage_title: \"Tessaro Provider\"\n---\n\n# Tessaro Provider\n\n"
      "The Tessaro provider manages the sites of a Tessaro account and their security rules, "
      "rule exceptions, Vorn Rules, data centers and custom certificates through the service's "
      "provisioning API.\n\n"
      "The credentials are checked once against the account when the provider is configured. "
      "They may be given in the provider block or through the environment variables "
      "`TESSARO_API_ID` and `TESSARO_API_KEY`.\n\n## Example Usage\n\n" +
      CodeBlock("terraform", ReadFile(src / "examples/provider/provider.tf")) +
      Reference(p.attributes, false);
  for (const auto& [type, res] : p.resources) {
    fs::path ex = src / "examples/resources" / type;
    std::string name = type.substr(std::string("tessaro_").size());
    std::string doc = "---\npage_title: \"" + type + " Resource - Tessaro\"\n---\n\n# " + type +
                      " (Resource)\n\n" + Summaries().at(type) + "\n\n## Example Usage\n\n" +
                      CodeBlock("terraform", ReadFile(ex / "resource.tf")) +
                      Reference(res.attributes, true);
    if (res.importer) {
      doc += "## Import\n\nImport is supported using the following syntax:\n\n" +
             CodeBlock("shell", ReadFile(ex / "import.sh"));
    }
    while (doc.size() >= 2 && doc.substr(doc.size() - 2) == "\n\n") doc.pop_back();
    docs["docs/resources/" + name + ".md"] = doc;
  }
  return docs;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: docgen [--check] <source dir>\n";
    return 2;
  }
  fs::path src = argv[argc - 1];
  int stale = 0;
  for (const auto& [rel, text] : Generate(src)) {
    fs::path path = src / rel;
    if (check) {
      if (!fs::exists(path) || ReadFile(path) != text) {
        std::cerr << rel.string() << " is out of date: run docgen to regenerate it\n";
        ++stale;
      }
      continue;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  return stale ? 1 : 0;
}
