// Parcel and the stubs against arbitrary input: the bytes and object table
// a peer could hand us, read through every Parcel read, appendFrom and the
// onTransact of every stub. A crash, a sanitizer report, a leak or a hang
// is a fault; what the reads return is not judged.
//
// Input, all from the front (a short input simply stops early):
//   u8  object count (mod 9), then per object: u8 kind, u16 offset (LE)
//   u8  stub, u32 code (LE), u8 flags
//   u16 data length (LE), then the data bytes
//   the rest: a program of reads, one op byte each plus its operands
// seeds/make_parcel_seeds.py writes the seed corpus in this layout.
//
// Objects are added with ipcAddObject, the transport's own entry point, so
// forged cookies and unknown types meet the checks a transport relies on.
// Handles are left out: a proxy would reach the process's driver, which the
// transport's own fuzz target covers.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/IMemory.h>
#include <binder/IServiceManager.h>
#include <binder/MemoryBase.h>
#include <binder/MemoryHeapBase.h>
#include <binder/Parcel.h>
#include <gui/IGraphicBufferProducer.h>
#include <media/IMediaCapture.h>
#include <media/IMediaCaptureClient.h>
#include <media/IMediaCaptureService.h>
#include <utils/String16.h>
#include <utils/String8.h>

namespace android {
namespace {

// Reads the input front to back; past the end every value is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    bool empty() const { return mPos >= mSize; }
    uint8_t u8() { return mPos < mSize ? mData[mPos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    std::vector<uint8_t> bytes(size_t n) {
        const size_t take = n < mSize - mPos ? n : mSize - mPos;
        std::vector<uint8_t> out(mData + mPos, mData + mPos + take);
        mPos += take;
        return out;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

// Stub implementations that do nothing but own what they are given.
class NullCapture : public BnMediaCapture {
public:
    void disconnect() override {}
    status_t setDataSource(int fd, int64_t, int64_t) override { return closeIt(fd); }
    status_t setOutputFile(int fd) override { return closeIt(fd); }
    status_t setVideoSurfaceTexture(const sp<IGraphicBufferProducer>&) override { return OK; }
    status_t setStartEndTime(int, int) override { return OK; }
    status_t setCaptureRange(int, int) override { return OK; }
    status_t setParameter(int, int) override { return OK; }
    status_t startCapture() override { return OK; }
    status_t prepare() override { return OK; }
    status_t start() override { return OK; }
    status_t pause() override { return OK; }
    status_t stop() override { return OK; }
    status_t reset() override { return OK; }
    status_t stopCapture() override { return OK; }
    status_t seekTo(int) override { return OK; }
    status_t getCurrentPosition(int* msec) override {
        if (msec != nullptr) *msec = 0;
        return OK;
    }
    sp<IMemory> getCaptureFrame(int) override { return mFrame; }

    sp<IMemory> mFrame;

private:
    static status_t closeIt(int fd) {
        if (fd >= 0) close(fd);
        return OK;
    }
};

class NullClient : public BnMediaCaptureClient {
public:
    void notify(int, int, int, const Parcel* obj) override {
        if (obj != nullptr) obj->readInt32();
    }
};

class NullService : public BnMediaCaptureService {
public:
    explicit NullService(const sp<IMediaCapture>& capture) : mCapture(capture) {}
    sp<IMediaCapture> createMediaCapture(pid_t, const sp<IMediaCaptureClient>&) override {
        return mCapture;
    }

private:
    const sp<IMediaCapture> mCapture;
};

class NullServiceManager : public BnServiceManager {
public:
    sp<IBinder> getService(const String16&) const override { return nullptr; }
    sp<IBinder> checkService(const String16&) const override { return nullptr; }
    status_t addService(const String16&, const sp<IBinder>&, bool) override { return OK; }
    std::vector<String16> listServices() override { return {}; }
};

class NullProducer : public BnGraphicBufferProducer {};

// Made once: every object an entry can point at and every stub.
struct World {
    World() {
        heap = new MemoryHeapBase(4096, 0, "parcel fuzzer");
        memory = new MemoryBase(heap, 0, 64);
        sp<NullCapture> c = new NullCapture();
        c->mFrame = memory;
        capture = c;
        client = new NullClient();
        service = new NullService(capture);
        manager = new NullServiceManager();
        producer = new NullProducer();
        plain = new BBinder();
        binders = {IInterface::asBinder(capture),  IInterface::asBinder(client),
                   IInterface::asBinder(service),  IInterface::asBinder(manager),
                   IInterface::asBinder(producer), plain,
                   IInterface::asBinder(heap),     IInterface::asBinder(memory)};
        descriptors = {IMediaCapture::descriptor, IMediaCaptureClient::descriptor,
                       IMediaCaptureService::descriptor, IServiceManager::descriptor,
                       IGraphicBufferProducer::descriptor, IMemoryHeap::descriptor,
                       IMemory::descriptor, String16("")};
        fd = memfd_create("parcel fuzzer", MFD_CLOEXEC);
    }

    sp<MemoryHeapBase> heap;
    sp<MemoryBase> memory;
    sp<IMediaCapture> capture;
    sp<IMediaCaptureClient> client;
    sp<IMediaCaptureService> service;
    sp<IServiceManager> manager;
    sp<IGraphicBufferProducer> producer;
    sp<IBinder> plain;
    std::vector<sp<IBinder>> binders;
    std::vector<String16> descriptors;
    int fd;
};

World& world() {
    static World* w = new World();
    return *w;
}

void addObject(Input& in, Parcel* p) {
    World& w = world();
    const uint8_t kind = in.u8();
    const size_t offset = in.u16();
    flat_binder_object obj;
    memset(&obj, 0, sizeof(obj));
    obj.flags = 0x7f | FLAT_BINDER_FLAG_ACCEPTS_FDS;
    sp<IBinder> binder = w.binders[(kind >> 4) % w.binders.size()];
    switch (kind & 0x7) {
        case 0:  // a local object as writeStrongBinder writes it
            obj.hdr.type = BINDER_TYPE_BINDER;
            obj.binder = reinterpret_cast<uintptr_t>(binder->localBinder()->getWeakRefs());
            obj.cookie = reinterpret_cast<uintptr_t>(binder->localBinder());
            break;
        case 1:  // null
            obj.hdr.type = BINDER_TYPE_BINDER;
            binder = nullptr;
            break;
        case 2:  // a cookie naming another object than the one given
            obj.hdr.type = BINDER_TYPE_BINDER;
            obj.cookie = reinterpret_cast<uintptr_t>(w.plain.get()) + 8;
            break;
        case 3:  // a descriptor, which the Parcel then owns
            obj.hdr.type = BINDER_TYPE_FD;
            obj.handle = static_cast<uint32_t>(fcntl(w.fd, F_DUPFD_CLOEXEC, 0));
            obj.cookie = 1;
            binder = nullptr;
            break;
        case 4:  // a weak binder, which no read accepts
            obj.hdr.type = BINDER_TYPE_WEAK_BINDER;
            obj.cookie = reinterpret_cast<uintptr_t>(binder->localBinder());
            break;
        default:  // a type from the input
            obj.hdr.type = in.u32();
            obj.binder = in.u32();
            binder = nullptr;
            break;
    }
    p->ipcAddObject(offset, obj, binder);
}

// One read or move of the program; every result is used so that the
// compiler keeps the read.
void runOp(Input& in, Parcel& p, Parcel& scratch, volatile uint64_t* sink) {
    World& w = world();
    switch (in.u8() % 20) {
        case 0: *sink += p.readInt32(); break;
        case 1: *sink += p.readInt64(); break;
        case 2: *sink += static_cast<uint64_t>(p.readFloat() != 0) + (p.readDouble() != 0); break;
        case 3: *sink += p.readString16().size(); break;
        case 4: {
            String16 s;
            bool isNull = false;
            *sink += p.readString16(&s, &isNull) + s.size() + isNull;
            break;
        }
        case 5: {
            size_t len = 0;
            const char16_t* units = p.readString16Inplace(&len);
            if (units != nullptr && len > 0) *sink += units[len - 1];
            break;
        }
        case 6: {
            const char* s = p.readCString();
            if (s != nullptr) *sink += strlen(s);
            break;
        }
        case 7: *sink += p.readString8().size(); break;
        case 8: {
            sp<IBinder> b = p.readStrongBinder();
            if (b != nullptr) *sink += b->localBinder() != nullptr;
            break;
        }
        case 9: {
            sp<IBinder> b;
            *sink += p.readStrongBinder(&b);
            break;
        }
        case 10: {
            const int fd = p.readFileDescriptor();
            if (fd >= 0) *sink += fcntl(fd, F_GETFD);
            break;
        }
        case 11: {
            uint8_t buffer[64];
            *sink += p.read(buffer, in.u8() % sizeof(buffer));
            break;
        }
        case 12: {
            const size_t len = in.u8();
            const auto* bytes = static_cast<const uint8_t*>(p.readInplace(len));
            if (bytes != nullptr && len > 0) *sink += bytes[len - 1];
            break;
        }
        case 13: p.setDataPosition(in.u16()); break;
        case 14: *sink += p.checkInterface(w.binders[in.u8() % w.binders.size()].get()); break;
        case 15: *sink += p.enforceInterface(w.descriptors[in.u8() % w.descriptors.size()]); break;
        case 16: {
            const size_t start = in.u16();
            const size_t len = in.u16();
            *sink += scratch.appendFrom(&p, start, len);
            break;
        }
        case 17: {
            // A Parcel appending from itself, which may move its own buffer.
            const size_t start = in.u16();
            const size_t len = in.u8();
            *sink += p.appendFrom(&p, start, len);
            break;
        }
        case 18: *sink += p.readUint32() + p.readUint64(); break;
        case 19: {
            const size_t i = in.u8();
            size_t offset = 0;
            if (p.objectAt(i, &offset) != nullptr) *sink += offset;
            sp<IBinder> b = p.objectBinderAt(i);
            *sink += b != nullptr;
            break;
        }
    }
}

}  // namespace
}  // namespace android

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace android;
    World& w = world();
    Input in(data, size);

    const uint8_t objects = in.u8() % 9;
    // Objects are described before the data so that seeds stay readable,
    // but added after it; keep their bytes aside.
    std::vector<uint8_t> objectBytes;
    for (uint8_t i = 0; i < objects; ++i) {
        const uint8_t kind = in.u8();
        objectBytes.push_back(kind);
        objectBytes.push_back(in.u8());
        objectBytes.push_back(in.u8());
        if ((kind & 0x7) >= 5) {
            for (int b = 0; b < 8; ++b) objectBytes.push_back(in.u8());
        }
    }
    const uint8_t stub = in.u8();
    const uint32_t code = in.u32();
    const uint8_t flags = in.u8();
    const std::vector<uint8_t> bytes = in.bytes(in.u16());

    Parcel p;
    p.setData(bytes.data(), bytes.size());
    Input objectIn(objectBytes.data(), objectBytes.size());
    for (uint8_t i = 0; i < objects; ++i) addObject(objectIn, &p);

    // The stub's turn first, on the Parcel as it arrived.
    {
        Parcel reply;
        p.setDataPosition(0);
        const sp<IBinder>& target = w.binders[stub % w.binders.size()];
        target->transact(code, p, &reply, flags & IBinder::FLAG_ONEWAY);
        // A reply is read back as its caller would read it.
        reply.setDataPosition(0);
        sp<IBinder> answered = reply.readStrongBinder();
        reply.readInt32();
    }

    // Then the program of reads.
    p.setDataPosition(0);
    Parcel scratch;
    volatile uint64_t sink = 0;
    for (int steps = 0; !in.empty() && steps < 256; ++steps) runOp(in, p, scratch, &sink);
    return 0;
}
