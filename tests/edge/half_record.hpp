// A connection cut in the middle of a TLS record, as a hostile edge or a broken path leaves it.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstddef>

namespace tamberlode::test {

// Makes one record on the stream's TLS connection and sends only its first half, straight onto
// the socket. The connection can carry no further records after it.
template <class Stream>
boost::asio::awaitable<void> send_half_a_record(Stream& stream) {
  SSL* ssl = stream.native_handle();
  BIO* record = BIO_new(BIO_s_mem());
  SSL_set0_wbio(ssl, record);  // the record is made here instead of on the socket
  SSL_write(ssl, "lost", 4);
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(record, &bytes);
  co_await boost::asio::async_write(stream.next_layer(),
                                    boost::asio::buffer(bytes, static_cast<std::size_t>(size) / 2),
                                    boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace tamberlode::test
