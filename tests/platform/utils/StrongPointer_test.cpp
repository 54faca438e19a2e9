// sp and wp as values: assignment edge cases, conversions and comparisons.
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace android {
namespace {

// A list node: the only reference to the next node may live in the previous.
class Node : public virtual RefBase {
public:
    Node(int id, std::vector<int>* destroyed) : mId(id), mDestroyed(destroyed) {}
    ~Node() override { mDestroyed->push_back(mId); }

    sp<Node> mNext;
    const int mId;

private:
    std::vector<int>* const mDestroyed;
};

class Base : public virtual RefBase {
public:
    explicit Base(bool* destroyed) : mDestroyed(destroyed) {}
    ~Base() override { *mDestroyed = true; }

private:
    bool* const mDestroyed;
};

class Derived : public Base {
public:
    explicit Derived(bool* destroyed) : Base(destroyed) {}
};

TEST(StrongPointerAssign, OldObjectDroppingTheLastReferenceToTheNewOneIsSafe) {
    // head = head->mNext, where node 1 holds the only reference to node 2:
    // dropping node 1 drops its mNext, the source of the assignment.
    const std::pair<const char*, std::function<void(sp<Node>&)>> cases[] = {
            {"copy", [](sp<Node>& head) { head = head->mNext; }},
            {"move", [](sp<Node>& head) { head = std::move(head->mNext); }},
            {"raw pointer", [](sp<Node>& head) { head = head->mNext.get(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::vector<int> destroyed;
        sp<Node> head = new Node(1, &destroyed);
        head->mNext = new Node(2, &destroyed);
        head->mNext->mNext = new Node(3, &destroyed);

        c.second(head);
        EXPECT_EQ(std::vector<int>({1}), destroyed);
        ASSERT_NE(nullptr, head);
        EXPECT_EQ(2, head->mId);
        EXPECT_EQ(1, head->getStrongCount());
        EXPECT_EQ(1, head->mNext->getStrongCount());

        head.clear();
        EXPECT_EQ(std::vector<int>({1, 2, 3}), destroyed);
    }
}

TEST(StrongPointerAssign, SelfAssignmentKeepsTheObject) {
    std::vector<int> destroyed;
    sp<Node> node = new Node(1, &destroyed);
    sp<Node>& alias = node;  // hides the self-assignment from the compiler

    node = alias;
    EXPECT_EQ(1, node->getStrongCount());
    node = std::move(alias);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(1, node->getStrongCount());
    node = node.get();
    EXPECT_EQ(1, node->getStrongCount());
    EXPECT_TRUE(destroyed.empty());

    node = nullptr;
    EXPECT_EQ(nullptr, node);
    EXPECT_EQ(std::vector<int>({1}), destroyed);
}

TEST(StrongPointerAssign, ClearingTheLastReferenceHeldByTheObjectItself) {
    std::vector<int> destroyed;
    sp<Node> node = new Node(1, &destroyed);
    node->mNext = node;  // a cycle
    Node* raw = node.get();
    node.clear();
    EXPECT_TRUE(destroyed.empty());
    // The object goes while its own mNext is being cleared; mNext must not
    // drop the reference a second time from its destructor.
    raw->mNext.clear();
    EXPECT_EQ(std::vector<int>({1}), destroyed);
}

TEST(StrongPointerAssign, ConvertingConstructionAndAssignment) {
    bool destroyed = false;
    sp<Derived> derived = sp<Derived>::make(&destroyed);
    sp<Base> copied(derived);
    sp<Base> assigned;
    assigned = derived;
    EXPECT_EQ(3, derived->getStrongCount());

    sp<Base> moved(std::move(copied));
    EXPECT_EQ(nullptr, copied);
    sp<Base> moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(nullptr, moved);
    EXPECT_EQ(3, derived->getStrongCount());
    EXPECT_EQ(derived, moveAssigned);

    sp<Derived> movedFrom = derived;
    assigned = std::move(movedFrom);  // replaces a reference to the same object
    EXPECT_EQ(nullptr, movedFrom);
    EXPECT_EQ(3, derived->getStrongCount());

    assigned.clear();
    moveAssigned.clear();
    EXPECT_FALSE(destroyed);
    derived.clear();
    EXPECT_TRUE(destroyed);
}

TEST(StrongPointerCompare, ComparesByAddressAgainstPointersAndNull) {
    bool destroyedA = false, destroyedB = false;
    sp<Derived> a = new Derived(&destroyedA);
    sp<Base> alsoA = a;
    sp<Base> b = new Derived(&destroyedB);
    sp<Base> none;
    Base* rawA = a.get();

    EXPECT_TRUE(a == alsoA);
    EXPECT_FALSE(a != alsoA);
    EXPECT_TRUE(alsoA != b);
    EXPECT_TRUE(a == rawA);
    EXPECT_TRUE(rawA == a);
    EXPECT_TRUE(b != rawA);
    EXPECT_TRUE(rawA != b);
    EXPECT_TRUE(none == nullptr);
    EXPECT_TRUE(nullptr == none);
    EXPECT_TRUE(a != nullptr);
    EXPECT_TRUE(nullptr != a);
    EXPECT_EQ(std::less<Base*>()(alsoA.get(), b.get()), alsoA < b);
    EXPECT_FALSE(alsoA < alsoA);

    std::set<sp<Base>> ordered = {alsoA, b, a, none};
    EXPECT_EQ(3u, ordered.size());
    std::unordered_set<sp<Base>> hashed = {alsoA, b, a};
    EXPECT_EQ(2u, hashed.size());
}

TEST(WeakPointer, AssignmentComparisonAndPromotion) {
    bool destroyedA = false, destroyedB = false;
    sp<Derived> a = new Derived(&destroyedA);
    sp<Base> b = new Derived(&destroyedB);

    wp<Base> weak = a;  // converting, from an sp
    wp<Derived> weakA(a.get());
    EXPECT_TRUE(weak == weakA);
    EXPECT_TRUE(weak == a);
    EXPECT_TRUE(a == weak);
    EXPECT_TRUE(weak != b);
    EXPECT_TRUE(weak == static_cast<Base*>(a.get()));
    EXPECT_TRUE(weak != nullptr);
    EXPECT_FALSE(weak < weakA);
    EXPECT_FALSE(weakA < weak);

    weak = b;
    EXPECT_EQ(b, weak.promote());
    weak = weakA;  // converting copy
    EXPECT_EQ(a, weak.promote());
    wp<Base> moved(std::move(weak));
    EXPECT_TRUE(weak == nullptr);
    EXPECT_EQ(nullptr, weak.get_refs());
    EXPECT_EQ(a, moved.promote());
    EXPECT_EQ(3, weakA.get_refs()->getWeakCount());  // a, weakA, moved

    a.clear();
    EXPECT_TRUE(destroyedA);
    EXPECT_EQ(nullptr, moved.promote());
    EXPECT_EQ(nullptr, weakA.promote());
    // A wp to a dead object can still be replaced and compared.
    moved = b;
    EXPECT_EQ(b, moved.promote());
    EXPECT_FALSE(destroyedB);
}

// A weak-lifetime list node: it lives on weak references alone once it
// has had a strong one.
class WeakNode : public virtual RefBase {
public:
    WeakNode(int id, std::vector<int>* destroyed) : mId(id), mDestroyed(destroyed) {
        extendObjectLifetime(OBJECT_LIFETIME_WEAK);
    }
    ~WeakNode() override { mDestroyed->push_back(mId); }

    wp<WeakNode> mNext;
    const int mId;

private:
    std::vector<int>* const mDestroyed;
};

TEST(WeakPointer, OldObjectDroppingTheLastReferenceToTheNewOneIsSafe) {
    // head = head->mNext, where head holds the only reference to node 1 and
    // node 1 the only one to node 2.
    const std::pair<const char*, std::function<void(wp<WeakNode>&)>> cases[] = {
            {"copy", [](wp<WeakNode>& head) { head = head.unsafe_get()->mNext; }},
            {"move", [](wp<WeakNode>& head) { head = std::move(head.unsafe_get()->mNext); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::vector<int> destroyed;
        wp<WeakNode> head;
        {
            sp<WeakNode> first = new WeakNode(1, &destroyed);
            first->mNext = sp<WeakNode>::make(2, &destroyed);
            head = first;
        }
        EXPECT_TRUE(destroyed.empty());

        c.second(head);
        EXPECT_EQ(std::vector<int>({1}), destroyed);
        EXPECT_EQ(1, head.get_refs()->getWeakCount());
        sp<WeakNode> second = head.promote();
        ASSERT_NE(nullptr, second);
        EXPECT_EQ(2, second->mId);
        second.clear();

        head.clear();
        EXPECT_EQ(std::vector<int>({1, 2}), destroyed);
    }
}

}  // namespace
}  // namespace android
