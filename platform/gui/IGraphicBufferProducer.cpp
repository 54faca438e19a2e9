// Carries the calls of a buffer producer across Binder. A proxy method writes the interface token
// and its arguments and sends them; onTransact() in the stub checks the token, reads the arguments
// in the same order, runs the virtual method and writes its outputs followed by its result. Two
// statuses therefore come back: the transport's, which also reports arguments the stub could not
// read, and the operation's own at the end of the reply. The fields carry no tags, so a change to
// the order on one side must be made on the other too. Proxies hand outputs to the caller only
// after seeing a successful result.
#define LOG_TAG "IGraphicBufferProducer"

#include <gui/IGraphicBufferProducer.h>

#include <binder/Parcel.h>
#include <log/log.h>

#include <gui/BufferQueueDefs.h>

namespace android {

namespace {

// Only NO_FENCE exists on this host: it travels as a 0, and anything else
// from a peer is refused.
status_t writeFence(Parcel* parcel, const sp<Fence>& fence) {
    // A null fence is written as -1, which readFence() on the other side rejects.
    return parcel->writeInt32(fence != nullptr ? 0 : -1);
}

// Leaves the caller's fence untouched on failure. Starting from -1 means that a value which was
// never read cannot pass for a valid one.
status_t readFence(const Parcel& parcel, sp<Fence>* fence) {
    int32_t kind = -1;
    if (parcel.readInt32(&kind) != OK || kind != 0) return BAD_VALUE;
    *fence = Fence::NO_FENCE;
    return OK;
}

// Each write runs only if the one before succeeded, so the first error is the one returned.
// readInput() must read the fields in this order.
status_t writeInput(Parcel* p, const IGraphicBufferProducer::QueueBufferInput& in) {
    status_t s = p->writeInt64(in.timestamp);
    if (s == OK) s = p->writeInt32(in.isAutoTimestamp ? 1 : 0);
    if (s == OK) s = p->writeInt32(in.dataSpace);
    if (s == OK) s = p->writeInt32(in.crop.left);
    if (s == OK) s = p->writeInt32(in.crop.top);
    if (s == OK) s = p->writeInt32(in.crop.right);
    if (s == OK) s = p->writeInt32(in.crop.bottom);
    if (s == OK) s = p->writeInt32(in.scalingMode);
    if (s == OK) s = p->writeUint32(in.transform);
    if (s == OK) s = p->writeUint32(in.stickyTransform);
    if (s == OK) s = writeFence(p, in.fence);
    return s;
}

// On failure the structure may be partly filled, so callers must drop it. The numbers pass through
// as they were sent; only the fence has its value checked here.
status_t readInput(const Parcel& p, IGraphicBufferProducer::QueueBufferInput* in) {
    int32_t isAuto = 0;
    if (p.readInt64(&in->timestamp) != OK || p.readInt32(&isAuto) != OK ||
        p.readInt32(&in->dataSpace) != OK || p.readInt32(&in->crop.left) != OK ||
        p.readInt32(&in->crop.top) != OK || p.readInt32(&in->crop.right) != OK ||
        p.readInt32(&in->crop.bottom) != OK || p.readInt32(&in->scalingMode) != OK ||
        p.readUint32(&in->transform) != OK || p.readUint32(&in->stickyTransform) != OK) {
        return BAD_VALUE;
    }
    // Any nonzero number counts as true, although writeInput() sends just 0 or 1.
    in->isAutoTimestamp = isAuto != 0;
    return readFence(p, &in->fence);
}

// Written even when the operation failed, because the proxy always reads these fields before it
// reaches the result behind them.
status_t writeOutput(Parcel* p, const IGraphicBufferProducer::QueueBufferOutput& out) {
    status_t s = p->writeUint32(out.width);
    if (s == OK) s = p->writeUint32(out.height);
    if (s == OK) s = p->writeUint32(out.transformHint);
    if (s == OK) s = p->writeUint32(out.numPendingBuffers);
    if (s == OK) s = p->writeUint64(out.nextFrameNumber);
    if (s == OK) s = p->writeInt32(out.bufferReplaced ? 1 : 0);
    return s;
}

// May leave the structure half filled when the reply is short, so the proxies read into a local
// one and copy it on success.
status_t readOutput(const Parcel& p, IGraphicBufferProducer::QueueBufferOutput* out) {
    int32_t replaced = 0;
    if (p.readUint32(&out->width) != OK || p.readUint32(&out->height) != OK ||
        p.readUint32(&out->transformHint) != OK || p.readUint32(&out->numPendingBuffers) != OK ||
        p.readUint64(&out->nextFrameNumber) != OK || p.readInt32(&replaced) != OK) {
        return BAD_VALUE;
    }
    out->bufferReplaced = replaced != 0;
    return OK;
}

// The status the remote call ended with: the transport's failure, else
// the result the stub wrote last, else BAD_VALUE for a reply that does not
// hold one or holds a positive value (only dequeueBuffer answers flags,
// and checks them itself: `flagsAllowed`).
status_t readResult(status_t transport, const Parcel& reply, bool flagsAllowed = false) {
    // After a transport failure the reply holds nothing to rely on, so it is not read at all.
    if (transport != OK) return transport;
    int32_t result = 0;
    if (reply.readInt32(&result) != OK) return BAD_VALUE;
    // For example, an answer of 1 becomes BAD_VALUE for queueBuffer() but is returned as 1 to
    // dequeueBuffer(), while a negative status passes through in both cases.
    if (result > 0 && !flagsAllowed) return BAD_VALUE;
    return result;
}

// Caller's side of the interface. Null output pointers are refused locally, before anything is
// sent. Results of the parcel writes are mostly not looked at, as the stub answers BAD_VALUE for
// arguments it cannot read.
class BpGraphicBufferProducer : public BpInterface<IGraphicBufferProducer> {
public:
    explicit BpGraphicBufferProducer(const sp<IBinder>& impl)
        : BpInterface<IGraphicBufferProducer>(impl) {}

    status_t requestBuffer(int slot, sp<GraphicBuffer>* buf) override {
        if (buf == nullptr) return BAD_VALUE;
        // Cleared first, so that the caller holds no stale buffer whichever way the call fails.
        buf->clear();
        Parcel data, reply;
        data.writeInterfaceToken(IGraphicBufferProducer::descriptor);
        data.writeInt32(slot);
        const status_t transport = remote()->transact(REQUEST_BUFFER, data, &reply);
        if (transport != OK) return transport;
        // A flag says whether a buffer follows. It has to be consumed before the result, which
        // stands last in the reply.
        int32_t nonNull = 0;
        if (reply.readInt32(&nonNull) != OK) return BAD_VALUE;
        sp<GraphicBuffer> buffer;
        if (nonNull != 0) {
            // Must be default-constructed, since unflatten() refuses a buffer that is already
            // filled.
            buffer = new GraphicBuffer();
            const status_t read = buffer->readFromParcel(reply);
            if (read != OK) return read;
        }
        const status_t result = readResult(OK, reply);
        // A buffer that came along with an error is dropped here with its mapping and descriptor.
        if (result == OK) *buf = std::move(buffer);
        return result;
    }

    status_t setMaxDequeuedBufferCount(int maxDequeuedBuffers) override {
        Parcel data, reply;
        data.writeInterfaceToken(IGraphicBufferProducer::descriptor);
        data.writeInt32(maxDequeuedBuffers);
        // The reply is passed by reference and read inside readResult(), after transact() has
        // filled it, so the order in which the arguments are evaluated does not matter.
        return readResult(remote()->transact(SET_MAX_DEQUEUED_BUFFER_COUNT, data, &reply), reply);
    }

    status_t setAsyncMode(bool async) override {
        Parcel data, reply;
        data.writeInterfaceToken(IGraphicBufferProducer::descriptor);
        data.writeInt32(async ? 1 : 0);
        return readResult(remote()->transact(SET_ASYNC_MODE, data, &reply), reply);
    }

    status_t setDequeueTimeout(nsecs_t timeout) override {
        Parcel data, reply;
        data.writeInterfaceToken(IGraphicBufferProducer::descriptor);
        data.writeInt64(timeout);
        return readResult(remote()->transact(SET_DEQUEUE_TIMEOUT, data, &reply), reply);
    }

    // Returns a negative error, or zero or more flags with a slot. Slot and age are preset to -1
    // and 0, so a caller that ignores an error does not go on with an old slot number.
    status_t dequeueBuffer(int* slot, sp<Fence>* fence, uint32_t w, uint32_t h,
                           PixelFormat format, uint64_t usage, uint64_t* outBufferAge) override {
        if (slot == nullptr || fence == nullptr) return BAD_VALUE;
        *slot = -1;
        if (outBufferAge != nullptr) *outBufferAge = 0;
        Parcel data, reply;
        data.writeInterfaceToken(IGraphicBufferProducer::descriptor);
        data.writeUint32(w);
        data.writeUint32(h);
        data.writeInt32(format);
        data.writeUint64(usage);
        const status_t transport = remote()->transact(DEQUEUE_BUFFER, data, &reply);
        if (transport != OK) return transport;
        // The answers go into locals first, and reach the caller only after the slot and the flags
        // have been checked.
        int32_t gotSlot = -1;
        uint64_t age = 0;
        sp<Fence> gotFence;
        if (reply.readInt32(&gotSlot) != OK || readFence(reply, &gotFence) != OK ||
            reply.readUint64(&age) != OK) {
            return BAD_VALUE;
        }
        // The single call that lets positive values through; they are flags here and are checked
        // against the known ones below.
        const status_t result = readResult(OK, reply, true);
        if (result < 0) return result;
        // A consumer that names a slot no queue has is lying.
        if (gotSlot < 0 || gotSlot >= BufferQueueDefs::NUM_BUFFER_SLOTS ||
            (result & ~(BUFFER_NEEDS_REALLOCATION | RELEASE_ALL_BUFFERS)) != 0) {
            ALOGW("dequeueBuffer: the queue answered slot %d with flags %#x", gotSlot, result);
            return BAD_VALUE;
        }
        *slot = gotSlot;
        *fence = gotFence;
        if (outBufferAge != nullptr) *outBufferAge = age;
        return result;
    }

    status_t queueBuffer(int slot, const QueueBufferInput& input,
                         QueueBufferOutput* output) override {
        // Checked here because a null fence would travel as -1 and be refused only after a round
        // trip.
        if (output == nullptr || input.fence == nullptr) return BAD_VALUE;
        Parcel data, reply;
        data.writeInterfaceToken(IGraphicBufferProducer::descriptor);
        data.writeInt32(slot);
        writeInput(&data, input);
        const status_t transport = remote()->transact(QUEUE_BUFFER, data, &reply);
        if (transport != OK) return transport;
        // A local copy keeps the caller's structure unchanged unless the result is OK.
        QueueBufferOutput out;
        if (readOutput(reply, &out) != OK) return BAD_VALUE;
        const status_t result = readResult(OK, reply);
        if (result == OK) *output = out;
        return result;
    }

    status_t cancelBuffer(int slot, const sp<Fence>& fence) override {
        if (fence == nullptr) return BAD_VALUE;
        Parcel data, reply;
        data.writeInterfaceToken(IGraphicBufferProducer::descriptor);
        data.writeInt32(slot);
        writeFence(&data, fence);
        return readResult(remote()->transact(CANCEL_BUFFER, data, &reply), reply);
    }

    // Returns a status, while the answer itself goes to value. An answer may thus be any integer,
    // even a negative one, without being taken for an error.
    int query(int what, int* value) override {
        if (value == nullptr) return BAD_VALUE;
        Parcel data, reply;
        data.writeInterfaceToken(IGraphicBufferProducer::descriptor);
        data.writeInt32(what);
        const status_t transport = remote()->transact(QUERY, data, &reply);
        if (transport != OK) return transport;
        int32_t v = 0;
        if (reply.readInt32(&v) != OK) return BAD_VALUE;
        const status_t result = readResult(OK, reply);
        if (result == OK) *value = v;
        return result;
    }

    status_t connect(const sp<IProducerListener>& listener, int api, bool producerControlledByApp,
                     QueueBufferOutput* output) override {
        if (output == nullptr) return BAD_VALUE;
        Parcel data, reply;
        data.writeInterfaceToken(IGraphicBufferProducer::descriptor);
        // The flag tells the stub whether a binder follows. Without it, the stub could not know if
        // the next item is the listener or the api number.
        data.writeInt32(listener != nullptr ? 1 : 0);
        // Sends the listener's binder, through which the queue's process can later call back into
        // this one.
        if (listener != nullptr) data.writeStrongBinder(IInterface::asBinder(listener));
        data.writeInt32(api);
        data.writeInt32(producerControlledByApp ? 1 : 0);
        const status_t transport = remote()->transact(CONNECT, data, &reply);
        if (transport != OK) return transport;
        QueueBufferOutput out;
        if (readOutput(reply, &out) != OK) return BAD_VALUE;
        const status_t result = readResult(OK, reply);
        if (result == OK) *output = out;
        return result;
    }

    status_t disconnect(int api, DisconnectMode mode) override {
        Parcel data, reply;
        data.writeInterfaceToken(IGraphicBufferProducer::descriptor);
        data.writeInt32(api);
        // The mode travels as a plain integer; the stub accepts only the values of the two modes
        // it knows.
        data.writeInt32(static_cast<int32_t>(mode));
        return readResult(remote()->transact(DISCONNECT, data, &reply), reply);
    }
};

} // namespace

// Supplies the descriptor and asInterface(), which picks between a local object and a new proxy.
// The descriptor string is what checkInterface() compares, so both processes must use the same
// one.
IMPLEMENT_META_INTERFACE(GraphicBufferProducer, "android.gui.IGraphicBufferProducer")

status_t BnGraphicBufferProducer::requestBuffer(int, sp<GraphicBuffer>*) {
    return INVALID_OPERATION;
}
// Like its neighbours, this default answers calls that a subclass does not override.
status_t BnGraphicBufferProducer::setMaxDequeuedBufferCount(int) { return INVALID_OPERATION; }
status_t BnGraphicBufferProducer::setAsyncMode(bool) { return INVALID_OPERATION; }
status_t BnGraphicBufferProducer::dequeueBuffer(int*, sp<Fence>*, uint32_t, uint32_t,
                                                PixelFormat, uint64_t, uint64_t*) {
    return INVALID_OPERATION;
}
status_t BnGraphicBufferProducer::queueBuffer(int, const QueueBufferInput&, QueueBufferOutput*) {
    return INVALID_OPERATION;
}
status_t BnGraphicBufferProducer::cancelBuffer(int, const sp<Fence>&) {
    return INVALID_OPERATION;
}
int BnGraphicBufferProducer::query(int, int*) { return INVALID_OPERATION; }
status_t BnGraphicBufferProducer::connect(const sp<IProducerListener>&, int, bool,
                                          QueueBufferOutput*) {
    return INVALID_OPERATION;
}
status_t BnGraphicBufferProducer::disconnect(int, DisconnectMode) { return INVALID_OPERATION; }
status_t BnGraphicBufferProducer::setDequeueTimeout(nsecs_t) { return INVALID_OPERATION; }

// Receiving side. The value returned is the transport status, while the operation's own result
// goes into the reply; an operation that fails is thus still a transaction that succeeded.
// Arguments that cannot be read end the call with BAD_VALUE before the operation runs.
status_t BnGraphicBufferProducer::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                             uint32_t flags) {
    // Assumes that the transaction codes form one unbroken range. A code added after
    // SET_DEQUEUE_TIMEOUT needs this bound moved as well, or it would go to BBinder and never
    // reach the switch.
    if (code < REQUEST_BUFFER || code > SET_DEQUEUE_TIMEOUT || !implementsOperations()) {
        return BBinder::onTransact(code, data, reply, flags);
    }
    // Comes before any argument is read, because it also consumes the interface token and leaves
    // the parcel at the first argument.
    if (!data.checkInterface(this)) return PERMISSION_DENIED;
    // A one-way caller gets no reply; the answer goes nowhere.
    Parcel discarded;
    // With a stand-by parcel in place, the cases below can write their answers without testing for
    // null each time.
    Parcel* out = reply != nullptr ? reply : &discarded;
    switch (code) {
        case REQUEST_BUFFER: {
            int32_t slot = 0;
            if (data.readInt32(&slot) != OK) return BAD_VALUE;
            sp<GraphicBuffer> buffer;
            const status_t result = requestBuffer(slot, &buffer);
            // Depends on the pointer and not on the result, so that the flag always agrees with
            // whether buffer data follows.
            out->writeInt32(buffer != nullptr ? 1 : 0);
            if (buffer != nullptr) {
                const status_t written = buffer->writeToParcel(out);
                // A half-written buffer would make the rest of the reply unreadable, so the whole
                // transaction fails instead.
                if (written != OK) return written;
            }
            return out->writeInt32(result);
        }
        case DEQUEUE_BUFFER: {
            uint32_t w = 0, h = 0;
            int32_t format = 0;
            uint64_t usage = 0;
            if (data.readUint32(&w) != OK || data.readUint32(&h) != OK ||
                data.readInt32(&format) != OK || data.readUint64(&usage) != OK) {
                return BAD_VALUE;
            }
            // These starting values are what the proxy receives if the operation fails without
            // setting them.
            int slot = -1;
            sp<Fence> fence;
            uint64_t age = 0;
            const status_t result = dequeueBuffer(&slot, &fence, w, h, format, usage, &age);
            out->writeInt32(slot);
            // Sends the constant rather than the fence just obtained, which may still be null
            // after a failure; a null would make the proxy report BAD_VALUE in place of the real
            // error.
            writeFence(out, Fence::NO_FENCE);
            out->writeUint64(age);
            return out->writeInt32(result);
        }
        case QUEUE_BUFFER: {
            int32_t slot = 0;
            QueueBufferInput input;
            // The operation runs only when the whole input was read, so a partly filled structure
            // never gets to it.
            if (data.readInt32(&slot) != OK || readInput(data, &input) != OK) return BAD_VALUE;
            QueueBufferOutput output;
            const status_t result = queueBuffer(slot, input, &output);
            writeOutput(out, output);
            return out->writeInt32(result);
        }
        case CANCEL_BUFFER: {
            int32_t slot = 0;
            sp<Fence> fence;
            if (data.readInt32(&slot) != OK || readFence(data, &fence) != OK) return BAD_VALUE;
            // The operation runs first, and its status is the only content of this reply.
            return out->writeInt32(cancelBuffer(slot, fence));
        }
        case QUERY: {
            int32_t what = 0;
            if (data.readInt32(&what) != OK) return BAD_VALUE;
            int value = 0;
            const int result = query(what, &value);
            // The value goes ahead of the status even on failure, since the proxy reads two
            // integers in any case.
            out->writeInt32(value);
            return out->writeInt32(result);
        }
        case CONNECT: {
            int32_t hasListener = 0, api = 0, controlledByApp = 0;
            if (data.readInt32(&hasListener) != OK) return BAD_VALUE;
            sp<IProducerListener> listener;
            // The binder is read only if the caller announced one; otherwise the parcel already
            // stands at the api number.
            if (hasListener != 0) {
                sp<IBinder> binder;
                // An announced listener that turns out to be null is an error, unlike a connection
                // that openly has none.
                if (data.readStrongBinder(&binder) != OK || binder == nullptr) return BAD_VALUE;
                listener = interface_cast<IProducerListener>(binder);
            }
            if (data.readInt32(&api) != OK || data.readInt32(&controlledByApp) != OK) {
                return BAD_VALUE;
            }
            QueueBufferOutput output;
            const status_t result = connect(listener, api, controlledByApp != 0, &output);
            writeOutput(out, output);
            return out->writeInt32(result);
        }
        case DISCONNECT: {
            int32_t api = 0, mode = 0;
            if (data.readInt32(&api) != OK || data.readInt32(&mode) != OK) return BAD_VALUE;
            // Converting an unknown number to the enum would give disconnect() a mode that matches
            // neither of its cases, so it is refused before the cast.
            if (mode != static_cast<int32_t>(DisconnectMode::Api) &&
                mode != static_cast<int32_t>(DisconnectMode::AllLocal)) {
                return BAD_VALUE;
            }
            return out->writeInt32(disconnect(api, static_cast<DisconnectMode>(mode)));
        }
        case SET_MAX_DEQUEUED_BUFFER_COUNT: {
            int32_t count = 0;
            if (data.readInt32(&count) != OK) return BAD_VALUE;
            return out->writeInt32(setMaxDequeuedBufferCount(count));
        }
        case SET_ASYNC_MODE: {
            int32_t async = 0;
            // Sent as an integer, with any nonzero value meaning true.
            if (data.readInt32(&async) != OK) return BAD_VALUE;
            return out->writeInt32(setAsyncMode(async != 0));
        }
        case SET_DEQUEUE_TIMEOUT: {
            int64_t timeout = 0;
            if (data.readInt64(&timeout) != OK) return BAD_VALUE;
            // The timeout is passed on as sent, negative values included; their meaning is up to
            // the implementation.
            return out->writeInt32(setDequeueTimeout(timeout));
        }
    }
    // Reached only if a code within the range has no case above, as each case returns by itself.
    return BBinder::onTransact(code, data, reply, flags);
}

} // namespace android
