// The login daemon's reading of its requests (login_request.h).
#include "login_request.h"

#include <cstring>

#include "daemon_util.h"

namespace logind {

namespace {

bool get_u16(int s, int& v) {
  unsigned char b[2];
  if (!standin::recv_exact(s, b, 2)) return false;
  // Big-endian: the bytes 0x01 0x2C give 300. The value is always 0..65535.
  v = b[0] << 8 | b[1];
  return true;
}

// Takes a NUL-terminated text from body at pos.
bool take_text(const std::string& body, size_t& pos, std::string& out) {
  // Fails when no NUL is left in the body, so a text never runs past the declared length.
  size_t end = body.find('\0', pos);
  if (end == std::string::npos) return false;
  out = body.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

bool take_u16(const std::string& body, size_t& pos, int& v) {
  if (pos + 2 > body.size()) return false;
  v = static_cast<unsigned char>(body[pos]) << 8 | static_cast<unsigned char>(body[pos + 1]);
  pos += 2;
  return true;
}

}  // namespace

void wipe(std::string& s) {
  // Writes through volatile, so the compiler cannot drop the stores as dead before the string is
  // freed.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

bool read_tag(int s, std::string& tag) { return standin::recv_text(s, tag, 16); }

TlRead read_tl_request(int s, TlRequest& r) {
  if (!get_u16(s, r.version) || !get_u16(s, r.length)) return TlRead::lost;
  // Checked before the body is read, so the body of another version stays unread.
  if (r.version != 1) return TlRead::version;
  // The length is at most 65535, which bounds this buffer.
  std::string body(size_t(r.length), '\0');
  if (!standin::recv_exact(s, body.data(), body.size())) {
    wipe(body);
    return TlRead::lost;
  }
  size_t pos = 0;
  // The fields must fill the body exactly. Example: a length of 12 holding method, "a", "b",
  // action and two empty texts uses only 10 bytes and is malformed.
  const bool parsed = take_u16(body, pos, r.method) && take_text(body, pos, r.user) &&
                      take_text(body, pos, r.password) && take_u16(body, pos, r.action) &&
                      take_text(body, pos, r.command) && take_text(body, pos, r.release) && pos == body.size();
  // The body held the encrypted password. On failure r.password, which may already be filled, is
  // wiped too.
  wipe(body);
  if (!parsed) wipe(r.password);
  return parsed ? TlRead::ok : TlRead::malformed;
}

bool read_credentials(TlRequest& r, char* user, char* password) {
  // The password is decrypted only if the user was. Either way, a failure clears both buffers
  // below.
  const bool readable = TLDecrypt(r.user.c_str(), user, TL_CRYPT_BUFFER, r.method) &&
                        TLDecrypt(r.password.c_str(), password, TL_CRYPT_BUFFER, r.method);
  wipe(r.password);
  if (!readable) {
    memset(password, 0, TL_CRYPT_BUFFER);
    user[0] = '\0';
  }
  return readable;
}

bool read_sspi_request(int s, SspiRequest& r) {
  int n = 0;
  if (!standin::recv_text(s, r.package, 64) || !get_u16(s, n)) return false;
  // get_u16 gives 0..65535. Values of 0x8000 and above are refused, so 0x7FFF (32767) is the
  // largest token.
  if (n >= 0x8000) return false;  // a negative length
  r.token.assign(size_t(n), '\0');
  return standin::recv_exact(s, r.token.data(), r.token.size());
}

}  // namespace logind
