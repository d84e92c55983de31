// A driver connection whose two streams are byte arrays: the test writes the
// driver's replies beforehand and reads back, byte for byte, what the client
// sent. Registered with the client as a server of the given driver, so that
// the client's own session lookup finds it and no driver is started.
#pragma once
#include <string.h>

#include <string>

#include "dbc.h"
#include "mal.h"
#include "qp_testdict.h"
#include "byteorder.h"
#include "stream.h"
#include "testsupport.h"
#include "user.h"

// Logs on over the test dictionary and starts a session of a transaction, as
// the database client does before a query: the transaction id, or 0.
inline int logon_for_queries() {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  use_test_dictionary();
  if (tdb_logon("tester") != 0) return 0;
  strcpy(user_info.pacc, "b61");
  const int id = tdb_start_session("lanmor");
  return id > 0 ? id : 0;
}

struct scripted_driver {
  tdb_server* srv = nullptr;
  tdb_session* sess = nullptr;
  std::string reply;

  // A server of the driver chain with one session of the transaction.
  tdb_session* open(driver_spec* chain, server_spec* server, int trans_id, int32_t s_id) {
    srv = static_cast<tdb_server*>(mal_allocater(sizeof(tdb_server), MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
    srv->chain = chain;
    srv->spec = server;
    srv->max_sessions = 10;
    sess = get_new_tdb_session(srv, tdb_get_trans_by_id(trans_id), 0);
    if (!sess) return nullptr;
    sess->s_id = s_id;
    srv->next = tdb_info.servers;
    tdb_info.servers = srv;
    srv->streams[1] = sopenVariableByteArray("w", 4096, 0);
    replies("");
    return sess;
  }
  // Takes the server out of the client's list: nothing is detached through it.
  void close() {
    for (tdb_server** p = &tdb_info.servers; *p; p = &(*p)->next)
      if (*p == srv) {
        *p = srv->next;
        break;
      }
  }
  // The bytes the driver will answer with, in the order it is asked.
  void replies(const std::string& bytes) {
    if (srv->streams[0]) sclose(srv->streams[0]);
    reply = bytes;
    srv->streams[0] = sopenFixedByteArray(reply.data(), int32_t(reply.size()), "r");
  }
  // What was sent since the last call, as hexadecimal text.
  std::string sent() {
    unsigned char* data = nullptr;
    int32_t len = 0;
    getByteArrayProperties(srv->streams[1], &data, &len);
    std::string out = data && len > 0 ? std::string(reinterpret_cast<char*>(data), size_t(len)) : "";
    sclose(srv->streams[1]);
    srv->streams[1] = sopenVariableByteArray("w", 4096, 0);
    return testsupport::to_hex(out);
  }
  bool replies_used() { return sgetc(srv->streams[0]) == -1; }
};

// Wire bytes from a text of hexadecimal pairs, blanks between them ignored, and
// "quoted" texts taken as their bytes (without a terminator).
inline std::string wire(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '"') {
      const size_t e = text.find('"', i + 1);
      out.append(text, i + 1, e - i - 1);
      i = e + 1;
    } else if (text[i] == ' ') {
      ++i;
    } else {
      out += testsupport::from_hex(text.substr(i, 2));
      i += 2;
    }
  }
  return out;
}
