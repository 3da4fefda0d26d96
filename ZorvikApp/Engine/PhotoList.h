/*
 * Keeps an ordered list of photos in which each photo is a separate heap object and the list
 * itself is a vector of owning pointers. Iterators and accessors dereference twice, so callers see
 * Photo references and never the pointers. Inserting, erasing and growing shift pointers only, so
 * a reference to a photo stays valid until that photo is erased or the list's contents are
 * replaced or destroyed. Iterators wrap vector iterators and become invalid as those do. Copying
 * and comparing work on the photos themselves, not on their addresses.
 */
#pragma once

#include "ZorvikApp/Engine/Photo.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace zorvik::app {

// The photos of a list that holds every photo of a folder (the project's
// photos, a tab's source and presentation), used as a std::vector<Photo> is:
// in order, by position, with random-access iterators. Each photo keeps its
// own place in memory, so putting a photo in or taking one out moves only
// pointers after it: a vector of the records themselves moved each of the
// tens of thousands of photos after a folder change's one (some 750 bytes
// and a dozen texts each), several lists at every change.
//
// A value: a copy copies every photo. Not for sharing between threads.
class PhotoList {
    using Slots = std::vector<std::unique_ptr<Photo>>;

public:
    // One template serves both iterator kinds. Both wrap a const iterator over the slots, because
    // a const unique_ptr still gives access to a mutable Photo; the Const parameter alone decides
    // whether callers get Photo& or const Photo&. Callers therefore can change a photo through a
    // mutable iterator but cannot replace or empty its slot.
    template <bool Const>
    class Iterator {
    public:
        using iterator_concept = std::random_access_iterator_tag;
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Photo;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const Photo&, Photo&>;
        using pointer = std::conditional_t<Const, const Photo*, Photo*>;
        using Slot = typename Slots::const_iterator;

        Iterator() = default;
        explicit Iterator(Slot slot) : slot_(slot) {}
        // A mutable iterator converts to a const one.
        template <bool Other>
        requires(Const && !Other) Iterator(const Iterator<Other>& other) : slot_(other.slot()) {}

        reference operator*() const { return **slot_; }
        pointer operator->() const { return slot_->get(); }
        // Indexing moves by slots and then dereferences the pointer found there, so it[2] is the
        // photo two places on, wherever it lies in memory.
        reference operator[](difference_type n) const { return *slot_[n]; }
        Iterator& operator++() {
            ++slot_;
            return *this;
        }
        Iterator operator++(int) { return Iterator(slot_++); }
        Iterator& operator--() {
            --slot_;
            return *this;
        }
        Iterator operator--(int) { return Iterator(slot_--); }
        Iterator& operator+=(difference_type n) {
            slot_ += n;
            return *this;
        }
        Iterator& operator-=(difference_type n) {
            slot_ -= n;
            return *this;
        }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return a.slot_ - b.slot_;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.slot_ == b.slot_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) {
            return a.slot_ <=> b.slot_;
        }

        // Gives the list's insert and erase, and the converting constructor, the underlying
        // position that the vector operations need.
        Slot slot() const { return slot_; }

    private:
        Slot slot_;
    };

    using value_type = Photo;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Photo&;
    using const_reference = const Photo&;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    PhotoList() = default;
    PhotoList(std::initializer_list<Photo> photos) : PhotoList(photos.begin(), photos.end()) {}
    // Lists read whole (a catalogue, a test's photos) become one.
    PhotoList(const std::vector<Photo>& photos) : PhotoList(photos.begin(), photos.end()) {}
    // Each record is moved into its own allocation, so its texts need not be copied. The source
    // vector keeps its size but holds moved-from photos afterwards.
    PhotoList(std::vector<Photo>&& photos) {
        slots_.reserve(photos.size());
        for (Photo& photo : photos) {
            slots_.push_back(std::make_unique<Photo>(std::move(photo)));
        }
    }
    template <std::input_iterator It>
    PhotoList(It first, It last) {
        assign(first, last);
    }
    // Needed because unique_ptr cannot be copied: a defaulted copy constructor would be deleted.
    PhotoList(const PhotoList& other) { assign(other.begin(), other.end()); }
    PhotoList& operator=(const PhotoList& other) {
        if (this != &other) {
            // The full copy is made before anything here changes, so an exception while copying
            // leaves this list as it was. The swap cannot throw, and the former photos are
            // destroyed along with the temporary.
            PhotoList copy(other);
            swap(copy);
        }
        return *this;
    }
    // Moving hands over the pointer array, so no photo is copied or relocated and references to
    // the photos remain valid under the new owner.
    PhotoList(PhotoList&&) noexcept = default;
    PhotoList& operator=(PhotoList&&) noexcept = default;
    ~PhotoList() = default;

    std::size_t size() const noexcept { return slots_.size(); }
    bool empty() const noexcept { return slots_.empty(); }
    std::size_t capacity() const noexcept { return slots_.capacity(); }
    // Reserves room for pointers only; each photo is still allocated when it is added.
    void reserve(std::size_t count) { slots_.reserve(count); }
    void clear() noexcept { slots_.clear(); }
    void swap(PhotoList& other) noexcept { slots_.swap(other.slots_); }

    // Unchecked: an index at or past size() is undefined behaviour. The at() overloads throw
    // std::out_of_range instead.
    Photo& operator[](std::size_t at) { return *slots_[at]; }
    Photo& at(std::size_t at) { return *slots_.at(at); }
    const Photo& at(std::size_t at) const { return *slots_.at(at); }
    const Photo& operator[](std::size_t at) const { return *slots_[at]; }
    Photo& front() { return *slots_.front(); }
    const Photo& front() const { return *slots_.front(); }
    Photo& back() { return *slots_.back(); }
    const Photo& back() const { return *slots_.back(); }

    iterator begin() noexcept { return iterator(slots_.cbegin()); }
    iterator end() noexcept { return iterator(slots_.cend()); }
    const_iterator begin() const noexcept { return const_iterator(slots_.cbegin()); }
    const_iterator end() const noexcept { return const_iterator(slots_.cend()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    // The copy is complete before the vector grows, so a photo of this same list may be passed in.
    void push_back(const Photo& photo) { slots_.push_back(std::make_unique<Photo>(photo)); }
    void push_back(Photo&& photo) { slots_.push_back(std::make_unique<Photo>(std::move(photo))); }
    template <class... Args>
    Photo& emplace_back(Args&&... args) {
        return *slots_.emplace_back(std::make_unique<Photo>(std::forward<Args>(args)...));
    }
    void pop_back() { slots_.pop_back(); }

    // Moves only the pointers of the photos after `at`.
    iterator insert(const_iterator at, Photo photo) {
        // The photo arrives by value, so passing an element of this list works too: it has been
        // copied before any slot shifts.
        const auto slot = slots_.insert(at.slot(), std::make_unique<Photo>(std::move(photo)));
        return iterator(slot);
    }
    template <std::input_iterator It>
    iterator insert(const_iterator at, It first, It last) {
        // The new photos are made aside first. The range may therefore come from this list, and a
        // copy that throws leaves the list untouched. The pointers then go in with one insertion:
        // three photos put at position 10 of 1,000 shift the 990 later pointers once, not three
        // times.
        Slots made;
        for (; first != last; ++first) {
            made.push_back(std::make_unique<Photo>(*first));
        }
        // The move iterators are required, since the vector would otherwise try to copy the
        // unique_ptrs.
        const auto slot = slots_.insert(at.slot(), std::make_move_iterator(made.begin()),
                                        std::make_move_iterator(made.end()));
        return iterator(slot);
    }
    // Destroys the photo, so references to it dangle, while references to the remaining photos
    // stay valid. The result points to the photo that followed, or is end().
    iterator erase(const_iterator at) { return iterator(slots_.erase(at.slot())); }
    iterator erase(const_iterator first, const_iterator last) {
        return iterator(slots_.erase(first.slot(), last.slot()));
    }
    template <std::input_iterator It>
    void assign(It first, It last) {
        // The old photos live until the new list is complete, so the range may be part of this
        // list, and a failed copy changes nothing.
        Slots made;
        // Only a forward range can be counted in advance; measuring a single-pass range would
        // consume it.
        if constexpr (std::forward_iterator<It>) {
            made.reserve(static_cast<std::size_t>(std::distance(first, last)));
        }
        for (; first != last; ++first) {
            made.push_back(std::make_unique<Photo>(*first));
        }
        slots_ = std::move(made);
    }

    // The photos as a vector of records: a copy of each.
    std::vector<Photo> vector() const { return std::vector<Photo>(begin(), end()); }

    // Written out because a defaulted comparison would compare the unique_ptrs by address, and a
    // list would then differ from its own copy.
    friend bool operator==(const PhotoList& a, const PhotoList& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!(a[i] == b[i])) {
                return false;
            }
        }
        return true;
    }
    friend bool operator==(const PhotoList& a, const std::vector<Photo>& b) {
        // The sizes must be compared first: std::equal with three iterators reads as many elements
        // of b as a has.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

    template <class Predicate>
    friend std::size_t erase_if(PhotoList& list, Predicate removed) {
        // The predicate is given the photo, not the slot. Survivors keep their order, and the
        // result is the number removed.
        const std::size_t before = list.size();
        std::erase_if(list.slots_,
                      [&removed](const std::unique_ptr<Photo>& photo) { return removed(*photo); });
        return before - list.size();
    }

private:
    // No slot put in is ever null: each one comes from make_unique. The accessors and iterators
    // rely on this and dereference without a check.
    Slots slots_;
};

} // namespace zorvik::app
