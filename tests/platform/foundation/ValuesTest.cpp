#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Values.h"

namespace zv {
namespace {

TEST(StringTest, CountsAndIndexesInUTF16UnitsOnNonBMPText) {
  // "a" + U+1F600 (a surrogate pair) + "é".
  auto s = String::make("a\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(s->length(), 4u);
  EXPECT_EQ(s->characterAtIndex(1), 0xD83D);
  EXPECT_EQ(s->characterAtIndex(2), 0xDE00);
  EXPECT_EQ(s->characterAtIndex(3), 0x00E9);
  EXPECT_EQ(s->substring(1, 2)->utf8(), "\xF0\x9F\x98\x80");
  // Splitting the pair gives U+FFFD rather than a lone surrogate.
  EXPECT_EQ(s->substring(1, 1)->utf8(), "\xEF\xBF\xBD");
  EXPECT_EQ(s->utf8OffsetOfUTF16Index(3), 5u);
  EXPECT_EQ(s->utf16IndexOfUTF8Offset(5), 3u);
  EXPECT_THROW(s->characterAtIndex(4), Exception);
  EXPECT_THROW(s->substring(3, 2), Exception);
}

TEST(StringTest, IllFormedBytesAreReplacedOrRefused) {
  EXPECT_EQ(String::make(std::string_view("a\xFF" "b", 3))->utf8(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(String::fromUTF8(std::string_view("\xED\xA0\x80", 3)), nullptr);  // encoded surrogate
  EXPECT_NE(String::fromUTF8("\xEF\xBF\xBD"), nullptr);
  EXPECT_EQ(String::fromUTF16(u"x\xD800y")->utf8(), "x\xEF\xBF\xBDy");
}

TEST(StringTest, NumericReadingsAreLenient) {
  EXPECT_EQ(String::make("  42abc")->intValue(), 42);
  EXPECT_EQ(String::make("-17")->integerValue(), -17);
  EXPECT_EQ(String::make("abc")->intValue(), 0);
  EXPECT_EQ(String::make("99999999999")->intValue(), INT32_MAX);
  EXPECT_DOUBLE_EQ(String::make(" 2.5e1x")->doubleValue(), 25.0);
  EXPECT_DOUBLE_EQ(String::make("inf")->doubleValue(), 0.0);
  EXPECT_TRUE(String::make("  YES")->boolValue());
  EXPECT_TRUE(String::make("007")->boolValue());
  EXPECT_FALSE(String::make("0")->boolValue());
  EXPECT_FALSE(String::make("no")->boolValue());
}

TEST(NumberTest, EqualityAndHashIgnoreTheStoredType) {
  EXPECT_TRUE(box(1)->isEqual(*box(1.0)));
  EXPECT_EQ(box(1)->hash(), box(1.0)->hash());
  EXPECT_TRUE(box(true)->isEqual(*box(1)));
  EXPECT_FALSE(box(-1)->isEqual(*Number::makeUnsigned(UINT64_MAX, NumberType::UnsignedLongLong)));
  EXPECT_EQ(Number::makeUnsigned(UINT64_MAX, NumberType::UnsignedLongLong)->stringValue(), "18446744073709551615");
  EXPECT_EQ(box(0.1)->stringValue(), "0.1");
  EXPECT_EQ(box(2.5f)->stringValue(), "2.5");
  EXPECT_EQ(box(true)->typeCode(), 'c');
  EXPECT_EQ(box(3.0)->intValue(), 3);
}

TEST(NumberTest, NaNEqualsOnlyNaNAndHashesAlikeWhateverItsBits) {
  auto nan = box(std::nan(""));
  auto negativeNaN = box(-std::nan("7"));
  auto floatNaN = box(std::nanf(""));
  for (auto& other : {box(0), box(1), box(0.0), box(-1.5), box(true), box(HUGE_VAL),
                      Number::makeUnsigned(UINT64_MAX, NumberType::UnsignedLongLong)}) {
    EXPECT_FALSE(nan->isEqual(*other)) << other->description();
    EXPECT_FALSE(other->isEqual(*nan)) << other->description();
  }
  EXPECT_TRUE(nan->isEqual(*negativeNaN));
  EXPECT_TRUE(floatNaN->isEqual(*nan));
  EXPECT_EQ(nan->hash(), negativeNaN->hash());
  EXPECT_EQ(nan->hash(), floatNaN->hash());
  // As a key NaN neither replaces nor finds another number.
  auto d = MutableDictionary::make();
  d->setObject(box(1), box(0));
  d->setObject(box(2), nan);
  EXPECT_EQ(d->count(), 2u);
  EXPECT_EQ(intValueOf(d->objectForKey(box(0))), 1);
  EXPECT_EQ(intValueOf(d->objectForKey(negativeNaN)), 2);
}

TEST(DictionaryTest, KeepsInsertionOrderAndReplacesEqualKeys) {
  auto d = MutableDictionary::make({{"b", box(1)}, {"a", box(2)}});
  d->setObject(box(3), "c");
  d->setObject(box(4), "b");
  std::vector<std::string> keys;
  for (auto& [key, value] : d->entries()) keys.push_back(key->description());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(intValueOf(d->objectForKey("b")), 4);
  d->removeObjectForKey("a");
  EXPECT_EQ(d->count(), 2u);
  EXPECT_EQ(d->objectForKey("a"), nullptr);
  EXPECT_EQ(intValueOf(d->objectForKey("c")), 3);
  EXPECT_THROW(d->setObject(nullptr, "x"), Exception);
  try {
    d->removeObjectForKey(ObjectPtr());
    ADD_FAILURE() << "a nil key was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), kInvalidArgumentException);
    EXPECT_NE(std::string(e.reason()).find("attempt to remove nil key"), std::string::npos) << e.reason();
  }
  EXPECT_EQ(d->count(), 2u);
}

TEST(DictionaryTest, KeysMayBeAnyObjectAndSurviveManyRemovals) {
  auto d = MutableDictionary::make();
  for (int i = 0; i < 1000; ++i) d->setObject(box(i), Data::make(std::to_string(i)));
  for (int i = 0; i < 1000; i += 2) d->removeObjectForKey(*Data::make(std::to_string(i)));
  EXPECT_EQ(d->count(), 500u);
  for (int i = 1; i < 1000; i += 2) ASSERT_EQ(intValueOf(d->objectForKey(*Data::make(std::to_string(i)))), i);
  EXPECT_EQ(intValueOf(d->allValues()->firstObject()), 1);
  // A number key and an equal number of another type find the same entry.
  d->setObject(box("x"), box(7));
  EXPECT_EQ(stringValueOf(d->objectForKey(*box(7.0))), "x");
}

TEST(CollectionsTest, ImmutableCopyIsIdentityAndMutableCopyIsNew) {
  auto a = Array::make({box("x")});
  EXPECT_EQ(a->copy(), a);
  auto m = dyn<MutableArray>(a->mutableCopy());
  ASSERT_NE(m, nullptr);
  m->addObject(box("y"));
  EXPECT_EQ(a->count(), 1u);
  auto frozen = m->copy();
  EXPECT_NE(frozen, m);
  EXPECT_FALSE(dyn<Array>(frozen)->isMutable());
  EXPECT_TRUE(frozen->isEqual(*Array::make({box("x"), box("y")})));
  EXPECT_THROW(m->objectAtIndex(2), Exception);
  EXPECT_THROW(m->insertObject(box(1), 4), Exception);
}

TEST(CollectionsTest, DescriptionUsesTheTextPropertyListStyle) {
  auto d = Dictionary::make({{"k", Array::make({box("a b"), box(1)})}});
  EXPECT_EQ(d->description(), "{\n    k = (\n        \"a b\",\n        1\n    );\n}");
}

TEST(URLTest, ParsesComponentsAndRefusesInvalidText) {
  auto u = URL::make("HTTPS://us%40er:p%3Ass@Example.COM:8443/a%20b/c.txt?q=1#frag");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->scheme(), "HTTPS");
  EXPECT_EQ(u->lowercaseHost(), "example.com");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->user(), "us@er");
  EXPECT_EQ(u->password(), "p:ss");
  EXPECT_EQ(u->path(), "/a b/c.txt");
  EXPECT_EQ(u->query(), "q=1");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_EQ(u->pathExtension(), "txt");
  EXPECT_EQ(URL::make("http://a b"), nullptr);
  EXPECT_EQ(URL::make("http://x/%zz"), nullptr);
  EXPECT_EQ(URL::make("http://x:99999/"), nullptr);
}

TEST(URLTest, ResolvesReferencesAgainstABase) {
  auto base = URL::make("http://a/b/c/d;p?q");
  auto resolve = [&](const char* ref) { return URL::make(ref, base)->absoluteString(); };
  EXPECT_EQ(resolve("g"), "http://a/b/c/g");
  EXPECT_EQ(resolve("../g"), "http://a/b/g");
  EXPECT_EQ(resolve("../../../g"), "http://a/g");
  EXPECT_EQ(resolve("//g"), "http://g");
  EXPECT_EQ(resolve("?y"), "http://a/b/c/d;p?y");
  EXPECT_EQ(resolve("#s"), "http://a/b/c/d;p?q#s");
  EXPECT_EQ(resolve("/./g"), "http://a/g");
  EXPECT_EQ(resolve("https://other/x"), "https://other/x");
}

TEST(PercentEncodingTest, RoundTripsAndRejectsMalformedEscapes) {
  EXPECT_EQ(percentEncode("a b/é~"), "a%20b%2F%C3%A9~");
  EXPECT_EQ(percentDecode("a%20b%2F%C3%A9~"), "a b/é~");
  EXPECT_EQ(percentDecode("%4"), std::nullopt);
  EXPECT_EQ(percentDecode("%FF"), std::nullopt);
}

class Greeter : public Object {
 public:
  std::string name = "world";
};

TEST(ClassRegistryTest, MakesRegisteredClassesByNameAndDispatchesSelectors) {
  ClassRegistry::shared()
      .registerClass<Greeter>("Object")
      .addMethod<Greeter>("greeting", [](Greeter& g, const ClassInfo::Arguments&) -> ObjectPtr {
        return box("hello " + g.name);
      });
  const ClassInfo* info = classNamed("Greeter");
  ASSERT_NE(info, nullptr);
  auto object = info->create();
  ASSERT_NE(dyn<Greeter>(object), nullptr);
  EXPECT_EQ(object->className(), "Greeter");
  EXPECT_TRUE(object->respondsToSelector("greeting"));
  EXPECT_FALSE(object->respondsToSelector("farewell"));
  EXPECT_EQ(object->performSelector("greeting")->description(), "hello world");
  EXPECT_THROW(object->performSelector("farewell"), Exception);
  EXPECT_EQ(classNamed("NoSuchClass"), nullptr);
}

TEST(ErrorTest, DescribesItselfFromUserInformation) {
  auto e = Error::make("HTTPRequestErrorDomain", 2, "The request timed out");
  EXPECT_EQ(e->localizedDescription(), "The request timed out");
  EXPECT_EQ(Error::make("x", 3)->localizedDescription(), "The operation couldn't be completed. (x error 3.)");
  auto wrapped = Error::make("outer", 1, Dictionary::make({{kUnderlyingErrorKey, e}}));
  EXPECT_EQ(wrapped->underlyingError(), e);
}

TEST(DateTest, ReadsAndWritesISO8601) {
  auto d = Date::fromISO8601("2001-01-01T00:01:40Z");
  ASSERT_NE(d, nullptr);
  EXPECT_DOUBLE_EQ(d->timeIntervalSinceReferenceDate(), 100.0);
  EXPECT_EQ(d->iso8601(), "2001-01-01T00:01:40Z");
  EXPECT_EQ(Date::fromISO8601("2001-13-01T00:00:00Z"), nullptr);
  EXPECT_EQ(Date::fromISO8601("garbage"), nullptr);
}

}  // namespace
}  // namespace zv

#include "platform/foundation/Protocol.h"

namespace zv {
namespace {

class Listener : public Protocol {
 public:
  virtual void requiredCall() = 0;
  virtual void optionalCall() {}
};

class Screen : public Object, public Listener {
 public:
  void requiredCall() override {}
  void optionalCall() override { ++calls; }
  bool respondsToSelector(std::string_view selector) const override { return selector == "optionalCall"; }
  int calls = 0;
};

TEST(ProtocolTest, AdoptingObjectKeepsOneIdentityAndAnswersForOptionalCalls) {
  auto screen = std::make_shared<Screen>();
  std::weak_ptr<Listener> delegate = screen;  // not retained
  auto strong = delegate.lock();
  ASSERT_NE(strong, nullptr);
  EXPECT_TRUE(strong->respondsToSelector("optionalCall"));
  EXPECT_FALSE(strong->respondsToSelector("otherCall"));
  strong->optionalCall();
  EXPECT_EQ(screen->calls, 1);
  EXPECT_EQ(screen->self(), screen);
  screen.reset();
  strong.reset();
  EXPECT_EQ(delegate.lock(), nullptr);
}

}  // namespace
}  // namespace zv
