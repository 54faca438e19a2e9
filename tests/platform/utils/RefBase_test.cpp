// Lifetime rules of RefBase, sp and wp: when objects go, which hooks run, and
// what promote() returns at each stage.
#include <utils/RefBase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace android {
namespace {

using Events = std::vector<std::string>;

// Records hook calls and destruction into a journal that outlives it.
class Tracked : public virtual RefBase {
public:
    // Chosen at construction and then fixed. With the defaults an object dies with its last strong
    // reference.
    struct Options {
        bool weakLifetime = false;
        bool allowRevive = true;  // onIncStrongAttempted's answer
    };

    explicit Tracked(Events* journal) : Tracked(journal, Options{}) {}
    // The lifetime has to be extended here, before a reference exists; otherwise the first strong
    // release could already destroy the object.
    Tracked(Events* journal, Options options) : mJournal(journal), mOptions(options) {
        if (options.weakLifetime) extendObjectLifetime(OBJECT_LIFETIME_WEAK);
    }
    ~Tracked() override { mJournal->push_back("destroyed"); }

protected:
    void onFirstRef() override { mJournal->push_back("firstRef"); }
    void onLastStrongRef(const void*) override { mJournal->push_back("lastStrongRef"); }
    // Journals the question before answering, so a refusal is visible too. It agrees only if the
    // options allow it and the caller passed FIRST_INC_STRONG, the flag promotion sends.
    bool onIncStrongAttempted(uint32_t flags, const void*) override {
        mJournal->push_back("incStrongAttempted");
        return mOptions.allowRevive && (flags & FIRST_INC_STRONG) != 0;
    }
    void onLastWeakRef(const void*) override { mJournal->push_back("lastWeakRef"); }

private:
    // Not owned. The destructor writes to it, so tests declare the journal before the pointers
    // that may destroy the object.
    Events* const mJournal;
    const Options mOptions;
};

TEST(RefBaseLifetime, StrongObjectGoesWithItsLastStrongReference) {
    Events journal;
    wp<Tracked> weak;
    {
        sp<Tracked> first = new Tracked(&journal);
        EXPECT_EQ(Events({"firstRef"}), journal);
        EXPECT_EQ(1, first->getStrongCount());

        sp<Tracked> second = first;
        weak = first;
        EXPECT_EQ(2, first->getStrongCount());
        EXPECT_EQ(3, weak.get_refs()->getWeakCount());  // one per sp, one for the wp

        first.clear();
        EXPECT_EQ(Events({"firstRef"}), journal);

        sp<Tracked> promoted = weak.promote();
        EXPECT_EQ(second, promoted);
        EXPECT_EQ(2, second->getStrongCount());
        // Has to go before `second`, or it would keep the object alive and the journal below would
        // lack its last two events.
        promoted.clear();

        second.clear();
        EXPECT_EQ(Events({"firstRef", "lastStrongRef", "destroyed"}), journal);
    }
    // The count block outlives the object for the wp's sake.
    EXPECT_EQ(1, weak.get_refs()->getWeakCount());
    // Promotion fails on the count alone: the journal stays the same, so no hook is called on the
    // destroyed object.
    EXPECT_EQ(nullptr, weak.promote());
    EXPECT_EQ(Events({"firstRef", "lastStrongRef", "destroyed"}), journal);
}

// An object that hands out a weak pointer to itself from its constructor.
class SelfWatching : public Tracked {
public:
    // Taking a weak reference to `this` during construction must not destroy the object when that
    // reference goes, even though the strong count is still zero.
    SelfWatching(Events* journal, Options options) : Tracked(journal, options), mSelf(this) {}
    wp<SelfWatching> mSelf;
};

TEST(RefBaseLifetime, WeakReferencesAloneNeverDestroyAnObjectWithoutStrongOnes) {
    struct Case {
        const char* name;
        bool weakLifetime;
        bool weakOutlivesObject;
    };
    const Case cases[] = {
            {"strong lifetime, weak refs dropped first", false, false},
            {"strong lifetime, weak ref outlives the object", false, true},
            {"weak lifetime, weak refs dropped first", true, false},
            {"weak lifetime, weak ref outlives the object", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events journal;
        Tracked::Options options;
        options.weakLifetime = c.weakLifetime;
        auto* object = new SelfWatching(&journal, options);
        wp<SelfWatching> outside = object->mSelf;
        EXPECT_EQ(0, object->getStrongCount());
        // One from mSelf and one from `outside`.
        EXPECT_EQ(2, outside.get_refs()->getWeakCount());

        // Cleared while the object is alive, which leaves `outside` as the last weak reference in
        // the cases that keep it.
        object->mSelf.clear();
        if (!c.weakOutlivesObject) outside.clear();
        EXPECT_EQ(Events(), journal);  // still alive, no hook ran

        // No strong reference was ever taken, so nothing else will destroy the object. Direct
        // deletion also skips the last-reference hooks, leaving "destroyed" as the sole event.
        delete object;  // its owner's call
        EXPECT_EQ(Events({"destroyed"}), journal);
        if (c.weakOutlivesObject) {
            EXPECT_EQ(nullptr, outside.promote());
            EXPECT_EQ(1, outside.get_refs()->getWeakCount());
            outside.clear();  // frees the count block (the sanitizers check)
        }
        EXPECT_EQ(Events({"destroyed"}), journal);
    }
}

// The lifetime mode decides whether the object is asked. Under a strong lifetime a first promotion
// succeeds without onIncStrongAttempted; under a weak lifetime the hook runs first and onFirstRef
// follows.
TEST(RefBaseLifetime, PromotingAnObjectWithoutStrongReferencesMakesItsFirst) {
    struct Case {
        const char* name;
        bool weakLifetime;
        Events afterPromote;
        Events afterRelease;
        Events afterWeakRelease;
    };
    const Case cases[] = {
            {"strong lifetime",
             false,
             {"firstRef"},
             {"firstRef", "lastStrongRef", "destroyed"},
             {"firstRef", "lastStrongRef", "destroyed"}},
            {"weak lifetime",
             true,
             {"incStrongAttempted", "firstRef"},
             {"incStrongAttempted", "firstRef", "lastStrongRef"},
             {"incStrongAttempted", "firstRef", "lastStrongRef", "lastWeakRef", "destroyed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events journal;
        Tracked::Options options;
        options.weakLifetime = c.weakLifetime;
        // Starts with a weak reference alone, so promote() below has to make the first strong one.
        wp<Tracked> weak = new Tracked(&journal, options);
        sp<Tracked> strong = weak.promote();
        ASSERT_NE(nullptr, strong);
        EXPECT_EQ(1, strong->getStrongCount());
        EXPECT_EQ(c.afterPromote, journal);
        strong.clear();
        EXPECT_EQ(c.afterRelease, journal);
        // Under a strong lifetime the object is already gone and this just drops the count block,
        // so the journal does not grow. Under a weak lifetime this is what destroys it.
        weak.clear();
        EXPECT_EQ(c.afterWeakRelease, journal);
    }
}

TEST(RefBaseLifetime, WeakLifetimeObjectLivesUntilItsLastWeakReference) {
    Events journal;
    Tracked::Options options;
    options.weakLifetime = true;
    wp<Tracked> weak;
    {
        sp<Tracked> strong = new Tracked(&journal, options);
        weak = strong;
    }
    // The last strong reference has gone, yet "destroyed" is missing: the weak reference alone
    // keeps the object.
    EXPECT_EQ(Events({"firstRef", "lastStrongRef"}), journal);

    // The object may be promoted again; it is not a first reference.
    sp<Tracked> again = weak.promote();
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(Events({"firstRef", "lastStrongRef", "incStrongAttempted"}), journal);
    again.clear();
    // onLastStrongRef runs each time the strong count falls to zero, so a revived object gets it
    // twice, while onFirstRef ran once.
    EXPECT_EQ(Events({"firstRef", "lastStrongRef", "incStrongAttempted", "lastStrongRef"}),
              journal);

    weak.clear();
    EXPECT_EQ(Events({"firstRef", "lastStrongRef", "incStrongAttempted", "lastStrongRef",
                      "lastWeakRef", "destroyed"}),
              journal);
}

// A refusal prevents the promotion but does not end the object; that still waits for the last weak
// reference.
TEST(RefBaseLifetime, WeakLifetimeObjectMayRefuseToBePromoted) {
    Events journal;
    Tracked::Options options;
    options.weakLifetime = true;
    options.allowRevive = false;
    wp<Tracked> weak;
    {
        sp<Tracked> strong = new Tracked(&journal, options);
        weak = strong;
    }
    EXPECT_EQ(nullptr, weak.promote());
    EXPECT_EQ(Events({"firstRef", "lastStrongRef", "incStrongAttempted"}), journal);
    // The failed attempt must leave the weak count as it was, or the clear() below would not
    // destroy the object.
    EXPECT_EQ(1, weak.get_refs()->getWeakCount());
    weak.clear();
    EXPECT_EQ(Events({"firstRef", "lastStrongRef", "incStrongAttempted", "lastWeakRef",
                      "destroyed"}),
              journal);
}

// A diamond over the virtual base: both sides count in the same block.
class Left : public virtual RefBase {};
class Right : public virtual RefBase {};
// Virtual inheritance on both sides gives the object a single RefBase. Without it, Left and Right
// would each bring their own counts, and one side could destroy the object while the other still
// held it.
class Diamond : public Left, public Right {
public:
    explicit Diamond(Events* journal) : mJournal(journal) {}
    ~Diamond() override { mJournal->push_back("destroyed"); }

protected:
    void onFirstRef() override { mJournal->push_back("firstRef"); }

private:
    Events* const mJournal;
};

TEST(RefBaseLifetime, DiamondThroughVirtualBaseSharesOneCount) {
    Events journal;
    auto* object = new Diamond(&journal);
    // Both smart pointers are made from the raw pointer. That works because the counts live in the
    // object's block, not in the pointers.
    sp<Left> left = object;
    sp<Right> right = object;
    EXPECT_EQ(left->getWeakRefs(), right->getWeakRefs());
    EXPECT_EQ(2, left->getStrongCount());
    EXPECT_EQ(2, right->getStrongCount());

    wp<Right> weakRight = right;
    wp<Diamond> weakWhole = object;
    EXPECT_EQ(weakRight.get_refs(), weakWhole.get_refs());

    left.clear();
    EXPECT_EQ(Events({"firstRef"}), journal);
    // Only `right` holds the object now, but a weak pointer to the whole type can still be
    // promoted through the shared count.
    sp<Diamond> whole = weakWhole.promote();
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ(object, whole.get());
    whole.clear();
    right.clear();
    // Diamond does not override onLastStrongRef, so the journal has no entry for it.
    EXPECT_EQ(Events({"firstRef", "destroyed"}), journal);
    EXPECT_EQ(nullptr, weakRight.promote());
    EXPECT_EQ(nullptr, weakWhole.promote());
}

TEST(RefBaseLifetime, AttemptIncWeakSucceedsOnlyWhileWeakReferencesExist) {
    Events journal;
    sp<Tracked> strong = new Tracked(&journal);
    // A raw pointer that keeps nothing alive. It stays usable after strong.clear() only because
    // attemptIncWeak() below adds a weak reference of the test's own.
    RefBase::weakref_type* refs = strong->getWeakRefs();
    ASSERT_TRUE(refs->attemptIncWeak(this));
    // One is held by `strong`, as a strong reference also counts as a weak one, and one by the
    // test.
    EXPECT_EQ(2, refs->getWeakCount());
    EXPECT_EQ(strong.get(), refs->refBase());
    strong.clear();  // the object goes; the block stays for our weak reference
    EXPECT_EQ(Events({"firstRef", "lastStrongRef", "destroyed"}), journal);
    // The object is gone, so the attempt fails, and it must not leave a weak reference behind: the
    // count remains 1.
    EXPECT_FALSE(refs->attemptIncStrong(this));
    EXPECT_EQ(1, refs->getWeakCount());
    // Returns the reference taken by attemptIncWeak(). It is the last one, so the block is freed
    // and `refs` must not be used afterwards.
    refs->decWeak(this);
}

}  // namespace
}  // namespace android
