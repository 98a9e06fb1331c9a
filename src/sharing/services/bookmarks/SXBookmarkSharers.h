#pragma once
// The bookmark sharers: save a link with title, tags, notes and a "shared" flag
// to a bookmark service. They log in with the base user-name and password form,
// check the credentials with one call, keep them as the sharer's stored login
// values ("username", "password"), and send each call with the credentials
// written into the URL's user information, which the URL-connection layer
// answers the service's Basic challenge with.
//
// Every value written into a URL or form body is fully percent-escaped (user
// names and passwords may hold "/", "?", ":" or "@"). SXBookmarkSharer holds
// the family's flow; the three services differ in their calls and in how they
// read the outcome.
//
// Threads: main thread; the requests call back on the main run loop. Ownership:
// the running request keeps the sharer alive until it has finished.

#include <optional>
#include <string>

#include "sharing/core/SXRequest.h"
#include "sharing/core/SXSharer.h"

namespace zv {

class SXBookmarkSharer : public SXSharer {
 public:
  bool canShareURL() const override { return true; }
  std::optional<std::string> authorizationFormCaption() const override;

  void authorizationFormValidate(SXFormController& form) override;
  std::vector<Ref<SXFormFieldSettings>> shareFormFieldsForType(std::int32_t type) override;
  bool send() override;

  // "https://user:password@host" with both escaped.
  std::string credentialedBase(const std::optional<std::string>& user,
                               const std::optional<std::string>& password) const;

 protected:
  // The service's API host and its web address (for the login caption).
  virtual std::string apiHost() const = 0;
  virtual std::string webAddress() const = 0;
  // The credential check and the bookmark call, against `base` (the
  // credentialed origin).
  virtual Ref<SXRequest> makeCheckRequest(const std::string& base, const std::string& user,
                                          SXRequestFinishedCallback finished) = 0;
  virtual Ref<SXRequest> makeBookmarkRequest(const std::string& base, SXRequestFinishedCallback finished) = 0;
  // The reaction to a failed credential check.
  virtual void loginFailed(const Ref<SXRequest>& request);
  // Whether a finished bookmark call saved the bookmark.
  virtual bool bookmarkSaved(const Ref<SXRequest>& request) { return request->success(); }
  // The failure of a bookmark call that was not a rejected login.
  virtual void bookmarkFailed(const Ref<SXRequest>& request);

  void authFinished(const Ref<SXRequest>& request);
  void sendFinished(const Ref<SXRequest>& request);

  // The bookmark's values, escaped.
  std::string escapedURL() const;
  std::string escapedTitle() const;
  std::string escapedTags() const;
  std::string escapedNotes() const;
  std::string sharedValue() const;
};

class SXDiigo : public SXBookmarkSharer {
 public:
  std::string sharerTitle() const override { return "Diigo"; }
  static void registerClass();

 protected:
  std::string apiHost() const override { return "secure.diigo.com"; }
  std::string webAddress() const override { return "http://www.diigo.com"; }
  Ref<SXRequest> makeCheckRequest(const std::string& base, const std::string& user,
                                  SXRequestFinishedCallback finished) override;
  Ref<SXRequest> makeBookmarkRequest(const std::string& base, SXRequestFinishedCallback finished) override;
};

class SXPinboard : public SXBookmarkSharer {
 public:
  std::string sharerTitle() const override { return "Pinboard"; }
  static void registerClass();

 protected:
  std::string apiHost() const override { return "api.pinboard.in"; }
  std::string webAddress() const override { return "https://pinboard.in"; }
  Ref<SXRequest> makeCheckRequest(const std::string& base, const std::string& user,
                                  SXRequestFinishedCallback finished) override;
  Ref<SXRequest> makeBookmarkRequest(const std::string& base, SXRequestFinishedCallback finished) override;
  void loginFailed(const Ref<SXRequest>& request) override;
  void bookmarkFailed(const Ref<SXRequest>& request) override;
};

class SXDelicious : public SXBookmarkSharer {
 public:
  std::string sharerTitle() const override { return "Delicious"; }
  static void registerClass();

 protected:
  std::string apiHost() const override { return "api.del.icio.us"; }
  std::string webAddress() const override { return "http://delicious.com"; }
  Ref<SXRequest> makeCheckRequest(const std::string& base, const std::string& user,
                                  SXRequestFinishedCallback finished) override;
  Ref<SXRequest> makeBookmarkRequest(const std::string& base, SXRequestFinishedCallback finished) override;
  // Saved when the XML reply's "code" is "done", whatever the HTTP status.
  bool bookmarkSaved(const Ref<SXRequest>& request) override;
};

}  // namespace zv
