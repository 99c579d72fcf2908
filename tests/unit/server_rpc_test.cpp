// A reply sent in pieces onto a stream arrives as the one record it would be in one piece, however
// little the peer takes at a time.
#include "server/net.h"
#include "server/rpc.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using vqd4k18::server::RecordAssembler;
using vqd4k18::server::StreamReply;

// The outer % 4 turns a padding of 4 into 0 when the length is already a multiple: 200035 bytes
// get one zero, 0 bytes get none.
std::string padded(const std::string &bytes) { return bytes + std::string((4 - bytes.size() % 4) % 4, '\0'); }

TEST(StreamReply, ArrivesWholeThroughASmallSocketBufferForEveryOpaqueLength) {
    const std::string message = "head of the reply, length word ";
    // The lengths cover the four remainders modulo 4, and the last is far larger than the send
    // buffer.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{200035}}) {
        std::string opaque(size, '\0');
        // The pattern takes 256 bytes to repeat, so most lost or misplaced pieces would show.
        for (std::size_t i = 0; i < size; ++i) opaque[i] = static_cast<char>(i * 7 + 1);
        const StreamReply reply(message, opaque);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        const int small = 4096;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        std::string received;
        // Reads while the sender writes; without a reader the large reply would fill the socket
        // and the send could not finish.
        std::thread reader([&] {
            char piece[1000];
            ssize_t got;
            while ((got = ::read(fds[1], piece, sizeof piece)) > 0) received.append(piece, static_cast<std::size_t>(got));
        });
        const auto pieces = reply.pieces();
        EXPECT_TRUE(vqd4k18::server::send_within(fds[0], pieces.data(), pieces.size(), 5000)) << size;
        ::close(fds[0]);
        // Closing the sending end gave the reader its end of file. Joining before that would wait
        // forever, and received may be used here only once the thread is done.
        reader.join();
        ::close(fds[1]);
        RecordAssembler assembler(1u << 20);
        std::vector<std::string> records;
        ASSERT_TRUE(assembler.feed(received, &records)) << size;
        ASSERT_EQ(records.size(), 1u) << size;
        EXPECT_EQ(records[0], message + padded(opaque)) << size;
        // No bytes may be left over after the one record.
        EXPECT_FALSE(assembler.partial()) << size;
    }
}

}  // namespace
