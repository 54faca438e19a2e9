// A table of cases for one request of MediaCapture: each row puts a new,
// connected object into a state, scripts the remote capture's answer, makes
// the request and compares the returned status, the remote calls, the
// state words afterwards and every log line with what the row says.
#ifndef MC_TESTS_CLIENT_REQUEST_TABLE_H
#define MC_TESTS_CLIENT_REQUEST_TABLE_H

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ClientTestSupport.h"

namespace android {
namespace test {

struct RequestRow {
    std::string name;
    Given before;
    std::vector<int> args;  // the request's arguments, for requests that take them
    status_t remote;        // what the remote capture answers
    status_t expected;      // what the request returns
    std::vector<std::string> calls;  // the remote calls made, in order
    Given after;
    std::vector<Line> lines;  // every line the request writes, in order
};

class RequestTableTest : public CaptureTest {
protected:
    using Request = std::function<status_t(MediaCapture& c, const RequestRow& row)>;

    // `scripted`: the remote operations that answer row.remote.
    void run(const std::vector<RequestRow>& rows, std::initializer_list<Op> scripted,
             const Request& request) {
        for (const RequestRow& row : rows) {
            SCOPED_TRACE("row \"" + row.name + "\" from " + describe(row.before));
            sp<MediaCapture> c = connect();
            if (c == nullptr) continue;
            bring(*c, row.before);
            for (Op op : scripted) mService->setStatus(op, row.remote);
            mService->clearCalls();
            mLog.clear();

            const status_t status = request(*c, row);
            mDriver->waitIdle();

            EXPECT_STATUS(row.expected, status);
            EXPECT_EQ(row.calls, mService->callTexts());
            EXPECT_EQ(describe(row.after), describe(observe(*c)));
            EXPECT_EQ(expectedLines(row.lines, c.get()), capturedLines(mLog));

            mService->resetScript();
            release(c);
        }
    }
};

}  // namespace test
}  // namespace android

#endif  // MC_TESTS_CLIENT_REQUEST_TABLE_H
