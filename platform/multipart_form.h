// MultipartForm: the fields of a multipart/form-data request, as a plain value.
//
// The pool renders it on the wire (boundary, part headers) when it sends it; the form
// itself is only data, so it may be built on one thread and sent from another.
// Not synchronised: one thread at a time may change a form.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brivel {

struct MultipartPart {
  std::string name;
  std::string content;
  std::string content_type;       // empty: the part carries no Content-Type
  std::string charset;            // appended to the content type as "; charset=..."
  std::string transfer_encoding;  // "8bit", "7bit", "binary", "base64" or "quoted-printable"
  std::string file_name;          // non-empty: sent as a file part with this name
};

class MultipartForm {
 public:
  void AddFormField(std::string name, std::string value, std::string content_type = {}, std::string charset = {},
                    std::string transfer_encoding = {}) {
    parts_.push_back({std::move(name),
                      std::move(value),
                      std::move(content_type),
                      std::move(charset),
                      std::move(transfer_encoding),
                      {}});
  }
  void AddFile(std::string name, std::string file_name, std::string content,
               std::string content_type = "application/octet-stream") {
    parts_.push_back({std::move(name), std::move(content), std::move(content_type), {}, {}, std::move(file_name)});
  }
  const std::vector<MultipartPart>& Parts() const { return parts_; }
  bool Empty() const { return parts_.empty(); }

 private:
  std::vector<MultipartPart> parts_;
};

}  // namespace brivel
