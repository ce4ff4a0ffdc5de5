// Writes the provider's documentation in the registry's layout (docs/index.md,
// docs/resources/<name>.md, docs/list-resources/<name>.md and
// docs/data-sources/<name>.md) from the
// provider's own schema and the examples, so that the reference cannot drift
// from the code.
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
  // Built on the first call and kept for the run. Generate looks each resource type up with `at`,
  // so a type the provider gains without an entry here throws std::out_of_range, which nothing
  // catches, and docgen ends before it writes a page.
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
       "Uploads a custom TLS certificate to a site. A new certificate, private key or passphrase "
       "is uploaded in place, so the site is never without a certificate; a new `site_id` "
       "replaces the resource (removed from the old site, uploaded to the new one). A "
       "replacement on the same site (a tainted resource, or `terraform apply -replace`) with "
       "`create_before_destroy` uploads the new certificate and keeps it: the destroy of the "
       "replaced resource then removes nothing. With "
       "Terraform 1.11 or later, give the key and the passphrase as `private_key_wo` and "
       "`passphrase_wo`: the plan and the state then hold no trace of them, and changing "
       "`private_key_wo_version` uploads them again. With an older Terraform, use "
       "`private_key` and `passphrase`, which the state keeps as their SHA-256 digests."},
  };
  return kSummaries;
}

const std::map<std::string, std::string>& DataSourceSummaries() {
  // A map of its own because one type name can stand for several things: `tessaro_site` is a key
  // here, in Summaries and in ListSummaries, each time with another text. As there, a data source
  // without an entry makes `at` throw in Generate.
  static const std::map<std::string, std::string> kSummaries = {
      {"tessaro_site",
       "Reads one site as the service describes it: its status, DNS instructions, TLS "
       "detection and security rules, e.g. to create its DNS records with a DNS provider or to "
       "assert its status in a `check` block. An unknown site ID is an error."},
      {"tessaro_data_centers",
       "Reads a site's origin data centers and their servers. Each flag is the service's own: "
       "`active` is the service's isActive (the `tessaro_data_center` resource reads it as "
       "`is_standby`)."},
  };
  return kSummaries;
}

// What each list resource finds, for `terraform query`.
const std::map<std::string, std::string>& ListSummaries() {
  // Each text is followed on the page by a space and a sentence that opens with "Each object
  // found", so it has to end as a full sentence. Every list resource of the provider needs an
  // entry.
  static const std::map<std::string, std::string> kSummaries = {
      {"tessaro_site",
       "Lists every site of the account, or those whose domain contains a text, page by page "
       "(100 sites a request)."},
      {"tessaro_acl_security_rule",
       "Lists the ACL rules of a site that hold values (blocked countries or continents, URLs, "
       "IP addresses): a rule without values is what an unmanaged rule looks like."},
      {"tessaro_waf_security_rule", "Lists every WAF rule of a site."},
      {"tessaro_security_rule_exception", "Lists every exception of every rule of a site."},
      {"tessaro_data_center", "Lists the origin data centers of a site."},
      {"tessaro_data_center_server",
       "Lists the servers of a site's data centers, or of one of them."},
  };
  return kSummaries;
}

// Why a resource type has no list resource.
const std::map<std::string, std::string>& NotListed() {
  // Each reason is set between "This type has no list resource: " and a full stop, so it starts in
  // lower case and carries no stop of its own. Generate reads it only for a type without a list
  // resource; a type in neither map gets no Search section.
  static const std::map<std::string, std::string> kWhy = {
      {"tessaro_vorn_rule", "the service offers no listing of a site's Vorn Rules"},
      {"tessaro_custom_certificate", "the service tells nothing of a site's custom certificate"},
  };
  return kWhy;
}

// Reads in binary, so that the text is compared byte for byte with what main wrote. A file that
// cannot be opened gives an empty string, not an error: a missing example becomes an empty code
// block, and main has to ask for existence separately.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The words shown in parentheses after an attribute's name. The return after the switch covers a
// value outside the enumerators.
std::string TypeName(tf::ValueType t) {
  switch (t) {
    case tf::ValueType::kBool:
      return "Boolean";
    case tf::ValueType::kInt:
      return "Number";
    case tf::ValueType::kString:
      return "String";
    case tf::ValueType::kStringList:
      return "List of String";
    case tf::ValueType::kObjectList:
      return "List of Object";
  }
  return "String";
}

// The text starts with a space because Bullet appends it straight to the description: a default of
// `abc` adds " Defaults to `"abc"`." to the line. Only non-empty string defaults are shown; no
// default, an empty one or one of another type adds nothing.
std::string DefaultText(const tf::Attribute& a) {
  if (!a.default_value) return "";
  if (auto s = std::get_if<std::string>(&*a.default_value)) {
    return s->empty() ? "" : " Defaults to `\"" + *s + "\"`.";
  }
  return "";
}

// The anchor of a nested schema section, e.g. "nestedatt--data_centers--servers".
std::string Anchor(const std::string& path) {
  // Bullet makes the link and NestedSchemas the target through this one function, so the two match
  // as long as both pass the same dotted path. `data_centers.servers` becomes
  // `nestedatt--data_centers--servers`.
  std::string out = "nestedatt--";
  for (char c : path) out += c == '.' ? std::string("--") : std::string(1, c);
  return out;
}

// One bullet per attribute: name, type and flags, description; an object
// list points to its nested schema below. `path` is the attribute's parent.
std::string Bullet(const tf::Attribute& a, const std::string& path = "") {
  // The type comes first, then the flags that are set, in a fixed order: a sensitive string that
  // forces replacement reads "String, Sensitive, Forces replacement".
  std::string flags = TypeName(a.type);
  if (a.sensitive) flags += ", Sensitive";
  if (a.write_only) flags += ", Write-only";
  if (a.force_new) flags += ", Forces replacement";
  std::string desc = a.description;
  // A bullet has to stay on one line, so line breaks in a description become spaces.
  std::replace(desc.begin(), desc.end(), '\n', ' ');
  std::string nested;
  if (a.type == tf::ValueType::kObjectList) {
    // `path` is empty at the top level and otherwise ends in a dot, so joining it to the name
    // gives the full dotted path: "data_centers." and "servers" give "data_centers.servers".
    nested = " (see [below for nested schema](#" + Anchor(path + a.name) + "))";
  }
  return "- `" + a.name + "` (" + flags + ") " + desc + DefaultText(a) + nested + "\n";
}

// The "Nested Schema" sections of the object lists among attrs, depth first.
std::string NestedSchemas(const std::vector<tf::Attribute>& attrs, const std::string& path) {
  // `path` follows the same rule as in Bullet: empty for the top level, else the parent's path
  // with its closing dot.
  std::string out;
  for (const tf::Attribute& a : attrs) {
    if (a.type != tf::ValueType::kObjectList) continue;
    std::string name = path + a.name;
    out += "<a id=\"" + Anchor(name) + "\"></a>\n### Nested Schema for `" + name +
           "`\n\nRead-Only:\n\n";
    // The elements get the path of this list, so that a list inside it links to the section which
    // the recursive call below writes for it.
    for (const tf::Attribute& e : a.elem) out += Bullet(e, name + ".");
    // The sections of inner lists follow their parent's bullets. The recursion ends at a list
    // whose elements hold no further object list, where the call returns an empty string.
    out += "\n" + NestedSchemas(a.elem, name + ".");
  }
  return out;
}

// `keep` is a plain function pointer, so the lambdas passed in cannot capture anything. When it
// accepts no attribute the result is empty, without a heading; otherwise the section ends with a
// blank line, so sections can be joined as they are.
std::string Section(const std::string& title, const std::vector<tf::Attribute>& attrs,
                    bool (*keep)(const tf::Attribute&)) {
  std::string out;
  for (const auto& a : attrs)
    if (keep(a)) out += Bullet(a);
  return out.empty() ? "" : "### " + title + "\n\n" + out + "\n";
}

// `id_text` describes the implicit `id` (none when empty).
std::string Reference(const std::vector<tf::Attribute>& attrs, const std::string& id_text) {
  // The three filters put an attribute under one heading at most. Required wins over optional, and
  // optional over computed: an attribute that is both optional and computed is listed under
  // Optional only.
  std::string out = "## Schema\n\n";
  out += Section("Required", attrs, [](const tf::Attribute& a) { return a.required; });
  out +=
      Section("Optional", attrs, [](const tf::Attribute& a) { return a.optional && !a.required; });
  std::string computed =
      Section("Read-Only", attrs, [](const tf::Attribute& a) { return a.computed && !a.optional; });
  if (!id_text.empty()) {
    // The `id` is not among the attributes, so its bullet is made by hand and put first under
    // Read-Only. When Section returned nothing, the heading is made here too. Otherwise the insert
    // position is the length of the heading, so this literal must stay equal to what Section
    // writes for "Read-Only".
    std::string id_line = "- `id` (String) " + id_text + "\n";
    computed = computed.empty() ? "### Read-Only\n\n" + id_line + "\n"
                                : computed.insert(std::string("### Read-Only\n\n").size(), id_line);
  }
  return out + computed + NestedSchemas(attrs, "");
}

// The identity's attributes: what Terraform 1.12 and later store beside
// the state, and what an import block's `identity` names.
std::string IdentitySection(const tf::Identity& identity) {
  std::string out =
      "## Identity\n\nTerraform 1.12 and later store this identity beside each object's state "
      "(`terraform state identities -json` shows it); an `import` block's `identity` takes the "
      "same attributes.\n\n### Required for import\n\n";
  // Every attribute of the identity goes under the one heading above; no flag of theirs is looked
  // at.
  for (const tf::IdentityAttribute& a : identity.attributes) {
    out += "- `" + a.name + "` (" + TypeName(a.type) + ") " + a.description + "\n";
  }
  return out + "\n";
}

// The arguments of a list resource's `config` block.
std::string ConfigReference(const std::vector<tf::Attribute>& attrs) {
  // Unlike Reference, this has no Read-Only part and no `id` bullet, since a `config` block only
  // takes arguments.
  std::string out = "## Schema of `config`\n\n";
  out += Section("Required", attrs, [](const tf::Attribute& a) { return a.required; });
  out += Section("Optional", attrs,
                 [](const tf::Attribute& a) { return a.optional && !a.required; });
  return out;
}

std::string CodeBlock(const std::string& lang, const std::string& text) {
  // The closing fence must start a line, so a line break is added when the text lacks one. Empty
  // text needs none, as the opening line already ends in one; testing for it first also keeps
  // `back` from being called on an empty string.
  return "```" + lang + "\n" + text + (text.empty() || text.back() == '\n' ? "" : "\n") + "```\n\n";
}

// One trailing newline.
std::string Trimmed(std::string doc) {
  while (doc.size() >= 2 && doc.substr(doc.size() - 2) == "\n\n") doc.pop_back();
  // Text that ended in "\n\n\n" has lost two characters by now and ends in "\n"; text with no line
  // break at its end comes back unchanged.
  return doc;
}

// Builds all pages in memory and writes nothing, so that main can either store them or compare
// them. The keys are paths relative to `src`, which serves here only to find the examples.
std::map<fs::path, std::string> Generate(const fs::path& src) {
  tf::Provider p = tessaro::Provider();
  std::map<fs::path, std::string> docs;
  docs["docs/index.md"] =
      "---\npage_title: \"Tessaro Provider\"\n---\n\n# Tessaro Provider\n\n"
      "The Tessaro provider manages the sites of a Tessaro account and their security rules, "
      "rule exceptions, Vorn Rules, data centers and custom certificates through the service's "
      "provisioning API. Its data sources look a site or its data centers up, for use "
      "elsewhere or in `check` blocks.\n\n"
      "The credentials are checked once against the account when the provider is configured. "
      "They may be given in the provider block or through the environment variables "
      "`TESSARO_API_ID` and `TESSARO_API_KEY`.\n\n## Example Usage\n\n" +
      CodeBlock("terraform", ReadFile(src / "examples/provider/provider.tf")) +
      Reference(p.attributes, "");
  // The provider's own registrations drive the loop, so a newly registered resource gets its page
  // without a change here, given a summary and its example files.
  for (const auto& [type, res] : p.resources) {
    fs::path ex = src / "examples/resources" / type;
    // Cuts the first eight characters without looking at them: `tessaro_site` gives `site`. Type
    // names therefore have to start with `tessaro_`.
    std::string name = type.substr(std::string("tessaro_").size());
    std::string doc = "---\npage_title: \"" + type + " Resource - Tessaro\"\n---\n\n# " + type +
                      " (Resource)\n\n" + Summaries().at(type) + "\n\n## Example Usage\n\n" +
                      CodeBlock("terraform", ReadFile(ex / "resource.tf")) +
                      Reference(res.attributes, "The resource ID.");
    // `import.sh` and `import.tf` are read only for a resource that has an importer; others need
    // neither file.
    if (res.importer) {
      doc += "## Import\n\nImport is supported using the following syntax:\n\n" +
             CodeBlock("shell", ReadFile(ex / "import.sh")) +
             "With Terraform 1.5 or later, an `import` block imports it during the plan; "
             "`terraform plan -generate-config-out=generated.tf` then writes its configuration "
             "from what the read returns. Review that configuration before you adopt it. "
             "With Terraform 1.12 or later (and OpenTofu 1.12), the block may name the object "
             "by its identity instead of its import ID; both forms import the same object and "
             "store the same identity:\n\n" +
             CodeBlock("terraform", ReadFile(ex / "import.tf"));
    }
    if (res.identity) doc += IdentitySection(*res.identity);
    // List resources are registered under the type name of the resource they find, so the same key
    // answers whether there is a page to link to.
    if (p.list_resources.count(type)) {
      doc += "## Search\n\nWith Terraform 1.14 or later, `terraform query` finds the existing "
             "objects of this type through the [" + type + " list resource](../list-resources/" +
             name + ".md).\n\n";
    } else if (NotListed().count(type)) {
      doc += "## Search\n\nThis type has no list resource: " + NotListed().at(type) +
             ". Import its objects by ID or identity.\n\n";
    }
    // The sections each end with a blank line so that another can follow; Trimmed removes what the
    // last one leaves over.
    docs["docs/resources/" + name + ".md"] = Trimmed(doc);
  }
  for (const auto& [type, list] : p.list_resources) {
    fs::path ex = src / "examples/list-resources" / type;
    std::string name = type.substr(std::string("tessaro_").size());
    docs["docs/list-resources/" + name + ".md"] = Trimmed(
        "---\npage_title: \"" + type + " List Resource - Tessaro\"\n---\n\n# " + type +
        " (List Resource)\n\n" + ListSummaries().at(type) +
        " Each object found is named by the identity of the [" + type +
        " resource](../resources/" + name +
        ".md) and holds what that resource's read after an import gives; "
        "`terraform query -generate-config-out=generated.tf` writes a resource and an `import` "
        "block for each, which plan as imports without changes except what the resource's "
        "import notes name. Needs Terraform 1.14 or later; the `list` block goes into a "
        "`.tfquery.hcl` file.\n\n## Example Usage\n\n" +
        CodeBlock("terraform", ReadFile(ex / "list.tfquery.hcl")) + ConfigReference(list.attributes));
  }
  // Data sources have no import, identity or search part. Their `id` bullet speaks of the site ID,
  // where a resource's speaks of the resource's own.
  for (const auto& [type, ds] : p.data_sources) {
    fs::path ex = src / "examples/data-sources" / type;
    std::string name = type.substr(std::string("tessaro_").size());
    docs["docs/data-sources/" + name + ".md"] =
        Trimmed("---\npage_title: \"" + type + " Data Source - Tessaro\"\n---\n\n# " + type +
                " (Data Source)\n\n" + DataSourceSummaries().at(type) + "\n\n## Example Usage\n\n" +
                CodeBlock("terraform", ReadFile(ex / "data-source.tf")) +
                Reference(ds.attributes, "The site ID."));
  }
  return docs;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = argc == 3 && std::string(argv[1]) == "--check";
  // Wrong usage exits with 2, which a caller can tell from the 1 that stands for stale pages.
  if (argc != 2 && !check) {
    std::cerr << "usage: docgen [--check] <source dir>\n";
    return 2;
  }
  // The source directory is the last argument in both forms of the command.
  fs::path src = argv[argc - 1];
  // Counted only with `--check`, so a run that rewrites the pages exits with 0.
  int stale = 0;
  for (const auto& [rel, text] : Generate(src)) {
    fs::path path = src / rel;
    if (check) {
      // The existence test comes first because ReadFile gives an empty string for a missing file.
      // All stale pages are reported before the exit, not just the first.
      if (!fs::exists(path) || ReadFile(path) != text) {
        std::cerr << rel.string() << " is out of date: run docgen to regenerate it\n";
        ++stale;
      }
      // Keeps a check from changing the tree: the writing below is for the other mode only.
      continue;
    }
    fs::create_directories(path.parent_path());
    // Binary mode keeps line ends as "\n" on Windows too, so a later check finds the same bytes.
    // The temporary stream is flushed and closed at the end of this statement.
    std::ofstream(path, std::ios::binary) << text;
  }
  return stale ? 1 : 0;
}
