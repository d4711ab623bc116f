// Text forms of a method declaration; see method_signature.h.
#include "py/src/lib/method_signature.h"

namespace quarn::py {

std::string MethodSpec::qualified_name() const {
  // Example: class "Index" and name "search" give "Index.search()".
  return std::string(class_name) + "." + name + "()";
}

std::string MethodSpec::signature_doc() const {
  // A constructor is published under the class name, because its name is "__new__".
  std::string doc = receiver == Receiver::Constructor ? class_name : name;
  doc += '(';
  bool first = true;
  if (receiver == Receiver::Instance) {
    doc += "$self";
    first = false;
  }
  for (const Param& p : params) {
    if (!first) doc += ", ";
    first = false;
    doc += p.name;
    // Optional parameters get "=literal", e.g. filter=None; required ones appear bare.
    if (!p.required()) {
      doc += '=';
      doc += p.default_literal;
    }
  }
  doc += ")\n--\n\n";
  return doc;
}

}  // namespace quarn::py
