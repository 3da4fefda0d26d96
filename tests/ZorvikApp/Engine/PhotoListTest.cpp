/*
 * Puts PhotoList and a plain vector of photos through the same 2,000 random steps and compares
 * them after each one. The generator has a fixed seed, so a failing step number can be reached
 * again. Alongside the contents, the test watches the address of the first photo. The resulting
 * list is then read, sorted and searched through its own iterators.
 */
#include "ZorvikApp/Engine/PhotoList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <ranges>
#include <string>
#include <vector>

namespace photo_list_test {

using zorvik::app::Photo;
using zorvik::app::PhotoList;

// Checked when compiling: std::sort and arithmetic such as begin() + at need random access.
static_assert(std::random_access_iterator<PhotoList::iterator>);
static_assert(std::random_access_iterator<PhotoList::const_iterator>);
static_assert(std::ranges::random_access_range<const PhotoList>);

Photo named(int index) {
    return Photo::placeholder("/p/IMG_" + std::to_string(index) + ".JPG");
}

// The list changed at random as the stores change theirs (photos put in,
// taken out, written over, lists copied and filtered), beside a vector of
// the same photos: both hold the same photos in the same order after every
// step, and a photo put in or taken out leaves every other photo where it
// was in memory.
TEST(PhotoList, ChangesAsAVectorOfPhotosDoes) {
    std::mt19937 random(11);
    PhotoList list;
    std::vector<Photo> expected;
    int made = 0;
    for (int step = 0; step < 2'000; ++step) {
        const auto size = static_cast<std::ptrdiff_t>(expected.size());
        // Taken before the change, to be compared with the address afterwards.
        const Photo* first = list.empty() ? nullptr : &list.front();
        bool firstStays = false;
        switch (random() % 7) {
        case 0:
        case 1: {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(random()) % (size + 1);
            const Photo photo = named(made++);
            list.insert(list.begin() + at, photo);
            expected.insert(expected.begin() + at, photo);
            // An insertion at 0 puts another photo in front, so the address is expected to stay
            // only for later places.
            firstStays = at > 0;
            break;
        }
        case 2:
            if (size > 0) {
                const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(random()) % size;
                list.erase(list.begin() + at);
                expected.erase(expected.begin() + at);
                firstStays = at > 0;
            }
            break;
        case 3:
            // Only the second call raises the counter, so both lists get the same photo.
            list.push_back(named(made));
            expected.push_back(named(made++));
            firstStays = true;
            break;
        case 4:
            if (size > 0) {
                const std::size_t at = random() % expected.size();
                list[at].cameraModel = "ILCE-7M4 " + std::to_string(step);
                expected[at].cameraModel = list[at].cameraModel;
                firstStays = true;
            }
            break;
        case 5:
            // Removes many photos at once, and only on every fiftieth step, so that the list can
            // grow in between.
            if (step % 50 == 0) {
                const std::string digit = std::to_string(step % 10);
                const auto removed = [&digit](const Photo& photo) {
                    return photo.path.ends_with(digit + ".JPG");
                };
                erase_if(list, removed);
                std::erase_if(expected, removed);
            }
            break;
        default: {
            // The copy is still alive while the list is assigned from it. No address is checked
            // after this step.
            const PhotoList copy = list;
            list = copy;
            EXPECT_EQ(copy, list);
            break;
        }
        }
        // Stops at the first difference: later steps take their index from the vector's size,
        // which might lie outside a list of another length.
        if (list != expected) {
            ADD_FAILURE() << "the lists differ after step " << step;
            break;
        }
        if (firstStays && first != nullptr && !list.empty()) {
            EXPECT_EQ(&list.front(), first) << "step " << step;
        }
    }
    EXPECT_EQ(list.vector(), expected);
    EXPECT_EQ(PhotoList(expected), list);

    // Read as the views read a vector: by range, reversed, sorted, searched.
    std::vector<std::string> paths;
    for (const Photo& photo : list) {
        paths.push_back(photo.path);
    }
    std::vector<std::string> reversed;
    for (const Photo& photo : list | std::views::reverse) {
        reversed.push_back(photo.path);
    }
    // Turned round once more, the backward walk must equal the forward one.
    std::ranges::reverse(reversed);
    EXPECT_EQ(reversed, paths);
    // Paths are ordered as text, so IMG_10 comes before IMG_2.
    std::sort(list.begin(), list.end(),
              [](const Photo& a, const Photo& b) { return a.path < b.path; });
    EXPECT_TRUE(std::ranges::is_sorted(list, {}, &Photo::path));
    ASSERT_FALSE(list.empty());
    // Each photo got its own number, so the first match for the last path is the last place
    // itself.
    EXPECT_EQ(std::ranges::find(list, list.back().path, &Photo::path) - list.begin(),
              static_cast<std::ptrdiff_t>(list.size()) - 1);
}

} // namespace photo_list_test
