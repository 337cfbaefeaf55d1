/*
 * Tests the parts of a message: how they read and change their header fields, how they are copied,
 * and how attachments keep their content in files. Parts made with new are handed to a collection
 * that destroys them. An attachment is filled between BeginStoring and EndStoring, and its content
 * can then be copied out. Temporary files made this way go with their part, while a file supplied
 * by the caller is left in place.
 */
#include "message/RkMessageParts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/RkGlobal.h"
#include "message/RkMessage.h"
#include "support/TempDir.h"

namespace rook {
namespace {

using test::TempDir;

std::string FileText(const std::string& path) {
    TFileStream file(path, fmOpenRead);
    return StreamReadText(file);
}

void WriteFile(const std::string& path, const std::string& text) {
    TFileStream file(path, fmCreate);
    StreamWriteText(file, text);
}

// Stores content in a new attachment of the message the way the reader does.
TRkAttachmentFile* StoreAttachment(TRkMessage& message, const std::string& content) {
    auto* attachment = dynamic_cast<TRkAttachmentFile*>(message.CreateAttachment(TStringList{}));
    // BeginStoring creates the temporary file and returns the stream to write to. EndStoring must
    // follow, since it closes that stream and checks that the file can still be used.
    StreamWriteText(attachment->BeginStoring(), content);
    attachment->EndStoring();
    return attachment;
}

// Add raises because the base part is abstract, and the count shows that no half-made part stays
// in the collection.
TEST(MessageParts, TheAbstractPartCannotBeCreated) {
    TRkMessage message;
    try {
        message.Parts().Add();
        FAIL() << "no error";
    } catch (const ERkCanNotCreateMessagePart& e) {
        EXPECT_EQ(e.Message(), "TRkMessagePart can not be created.  Use descendant classes. ");
    }
    EXPECT_EQ(message.Parts().Count(), 0);
    // A new message answers "UUE", while a collection without a message falls back to "MIME".
    EXPECT_EQ(message.AttachmentEncoding(), "UUE");
    EXPECT_EQ(TRkMessageParts(nullptr).AttachmentEncoding(), "MIME");
}

// The whole parameter name must match, ignoring case, so "x-charset" is passed over in favour of
// the later "charset". The first match wins. An unquoted value ends at the semicolon and is
// trimmed. A quoted value without its closing quote runs to the end, and a missing parameter gives
// an empty string.
TEST(MessageParts, HeaderParameterFindsTheFirstParameterOfThatName) {
    const struct {
        const char* value;
        const char* parameter;
        const char* result;
    } cases[] = {
        {"text/plain; CharSet=us-ascii; format=flowed", "CHARSET=", "us-ascii"},
        {"text/plain; charset=\"iso-8859-1\"; x=y", "CHARSET=", "iso-8859-1"},
        {"text/plain; charset=\"unclosed", "CHARSET=", "unclosed"},
        {"text/plain", "CHARSET=", ""},
        {"text/plain; charset=", "CHARSET=", ""},
        {"text/plain; x-charset=a; charset=b", "CHARSET=", "b"},
        {"text/plain; charset=a; charset=b", "CHARSET=", "a"},
        {"text/plain; charset= spaced ;", "CHARSET=", "spaced"},
        {"application/pdf; name=x.pdf", "NAME=", "x.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeaderParameter(c.value, c.parameter), c.result) << c.value;
    EXPECT_EQ(CharSetOfHeader("text/html; charset=utf-8"), "utf-8");
}

TEST(MessageParts, HeaderBackedProperties) {
    TRkMessage message;
    // The collection passed to the constructor owns the new part, so the test does not delete it.
    auto* text = new TRkText(&message.Parts());
    EXPECT_EQ(text->ParentPart(), -1);
    text->SetContentID("<cid@x>");
    text->SetContentLocation("http://x/y");
    text->SetContentDescription("desc");
    EXPECT_EQ(text->Headers().Lines(),
              (std::vector<std::string>{"Content-ID: <cid@x>", "Content-Location: http://x/y",
                                        "Content-Description: desc"}));
    EXPECT_EQ(text->ContentID(), "<cid@x>");
    // An empty value removes the header line instead of leaving an empty one. The other fields are
    // not touched.
    text->SetContentID("");
    EXPECT_EQ(text->ContentID(), "");
    EXPECT_EQ(text->Headers().IndexOfHeader("Content-ID"), -1);
    EXPECT_EQ(text->ContentLocation(), "http://x/y");

    text->Headers().Add("Content-Type: text/plain; charset=us-ascii");
    EXPECT_EQ(text->HeaderContentType(), "text/plain");
    // Replacing the media type keeps the charset that was already there and writes it back in
    // quotes. Setting the charset likewise leaves the media type alone.
    text->SetHeaderContentType("text/html");
    EXPECT_EQ(text->Headers().HeaderValue("Content-Type"), "text/html; CHARSET=\"us-ascii\"");
    text->SetHeaderCharSet("utf-8");
    EXPECT_EQ(text->Headers().HeaderValue("Content-Type"), "text/html; CHARSET=\"utf-8\"");
    EXPECT_EQ(text->PartClassKind(), pkText);

    auto* attachment = new TRkAttachmentFile(&message.Parts());
    attachment->Headers().Add("Content-Type: application/pdf; name=x.pdf");
    attachment->Headers().Add("Content-Disposition: attachment; filename=a.txt");
    EXPECT_EQ(attachment->ContentDisposition(), "attachment");
    EXPECT_EQ(attachment->ContentTypeName(), "x.pdf");
    EXPECT_EQ(attachment->HeaderContentType(), "application/pdf");
    EXPECT_EQ(attachment->PartClassKind(), pkAttachment);
    // Here the whole value is replaced, so the file name parameter does not survive, unlike the
    // charset of the content type above.
    attachment->SetContentDisposition("inline");
    EXPECT_EQ(attachment->Headers().HeaderValue("Content-Disposition"), "inline");
    attachment->SetHeaderContentTransfer("base64");
    EXPECT_EQ(attachment->HeaderContentTransfer(), "base64");
}

TEST(MessageParts, MediaTypeOfAnEmptyValueDependsOnTheMessage) {
    TRkMessage message;
    auto* digest = new TRkText(&message.Parts());
    digest->Headers().Add("Content-Type: Multipart/Digest; boundary=d");
    auto* inDigest = new TRkText(&message.Parts());
    // A parent is given by its index in the collection. 0 is the digest, which was added first.
    inDigest->SetParentPart(0);
    auto* topLevel = new TRkText(&message.Parts());
    auto* badParent = new TRkText(&message.Parts());
    // An index beyond the collection is treated like no parent at all.
    badParent->SetParentPart(99);

    // Plain text messages have no default media type. A value that is present is still cut at the
    // semicolon and trimmed.
    message.SetEncoding(mePlainText);
    EXPECT_EQ(inDigest->MediaTypeOf(""), "");
    EXPECT_EQ(topLevel->MediaTypeOf(" image/png ; name=a"), "image/png");

    // With MIME an empty value means text/plain, except directly inside a multipart/digest, where
    // it means message/rfc822. A type that is given is taken as it stands, even in a digest.
    message.SetEncoding(meMIME);
    EXPECT_EQ(inDigest->MediaTypeOf(""), "message/rfc822");
    EXPECT_EQ(topLevel->MediaTypeOf(""), "text/plain");
    EXPECT_EQ(badParent->MediaTypeOf(""), "text/plain");
    EXPECT_EQ(inDigest->MediaTypeOf("text/x-custom"), "text/x-custom");

    // Without a message there is no encoding to consult, and no default is applied.
    TRkMessageParts loose(nullptr);
    EXPECT_EQ((new TRkText(&loose))->MediaTypeOf(""), "");
}

// Assign copies the body and both header lists. ContentType and ParentPart keep the defaults of
// the new part, so a copy does not inherit its source's place in the part tree.
TEST(MessageParts, AssignCopiesHeadersAndContentButNotThePlainFields) {
    TRkMessage message;
    TStringList lines{"a", "b"};
    auto* source = new TRkText(&message.Parts(), &lines);
    source->Headers().Add("Content-Type: text/plain");
    source->ExtraHeaders().Add("X=1");
    source->SetContentType("text/plain");
    source->SetParentPart(4);
    auto* copy = new TRkText(&message.Parts());
    copy->Assign(*source);
    EXPECT_EQ(copy->Body().Lines(), lines.Lines());
    EXPECT_EQ(copy->Headers().Lines(), source->Headers().Lines());
    EXPECT_EQ(copy->ExtraHeaders().Lines(), source->ExtraHeaders().Lines());
    EXPECT_EQ(copy->ContentType(), "");
    EXPECT_EQ(copy->ParentPart(), -1);

    auto* fileSource = new TRkAttachmentFile(&message.Parts(), "/some/dir/report.pdf");
    // The declared name is the last component of the path, without its directories.
    EXPECT_EQ(fileSource->DeclaredFileName(), "report.pdf");
    auto* fileCopy = new TRkAttachmentFile(&message.Parts());
    fileCopy->Assign(*fileSource);
    EXPECT_EQ(fileCopy->DeclaredFileName(), "report.pdf");
    // The copy gets the declared name but not the path, so the two parts do not share one file on
    // disk.
    EXPECT_EQ(fileCopy->StoragePath(), "");

    // Text and attachment parts can not be assigned to each other, in either direction.
    EXPECT_THROW(copy->Assign(*fileSource), EConvertError);
    EXPECT_THROW(fileCopy->Assign(*source), EConvertError);
}

TEST(AttachmentFile, StoresInAnExclusiveTemporaryFileAndReadsItBack) {
    TempDir dir;
    TRkMessage message;
    message.SetAttachmentTempDirectory(dir.Path() + "/");
    // The length is given because the text contains a zero byte: 5 + 1 + 8 = 14. Without it the
    // string would end after "bytes".
    TRkAttachmentFile* attachment = StoreAttachment(message, std::string("bytes\0and more", 14));

    EXPECT_TRUE(test::MatchesTempName(attachment->StoragePath(), dir.Path() + "/"))
        << attachment->StoragePath();
    EXPECT_TRUE(attachment->OwnsStorageFile());
    EXPECT_FALSE(attachment->Blocked());
    EXPECT_EQ(attachment->StorageStream(), nullptr) << "closed between storing and reading";
    struct stat st {};
    ASSERT_EQ(::stat(attachment->StoragePath().c_str(), &st), 0);
    // Only the owner may read or write the temporary file, as it holds message content in a
    // directory that others may be able to enter.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TMemoryStream copy;
    attachment->CopyContentToStream(copy);
    EXPECT_EQ(copy.DataString(), std::string("bytes\0and more", 14));
    // Copying opens the file for itself and closes it again, so the part holds no open stream
    // between uses.
    EXPECT_EQ(attachment->StorageStream(), nullptr);

    const std::string saved = dir.Path() + "/saved.bin";
    attachment->CopyContentToFile(saved);
    EXPECT_EQ(FileText(saved), std::string("bytes\0and more", 14));
}

// Saving does not overwrite. When the target exists, the copy fails with an error before the old
// content is changed.
TEST(AttachmentFile, CopyToAnExistingFileRaisesAndLeavesItUntouched) {
    TempDir dir;
    TRkMessage message;
    message.SetAttachmentTempDirectory(dir.Path());
    TRkAttachmentFile* attachment = StoreAttachment(message, "new content");
    const std::string existing = dir.Path() + "/existing.txt";
    WriteFile(existing, "keep me");
    try {
        attachment->CopyContentToFile(existing);
        FAIL() << "no error";
    } catch (const ERkException& e) {
        EXPECT_EQ(e.Message(), "Error saving attachment.");
    }
    EXPECT_EQ(FileText(existing), "keep me");
}

TEST(AttachmentFile, NoTemporaryFileOutlivesItsPart) {
    TempDir dir;
    {
        // The inner scope destroys the message while the directory still exists, so its entries
        // can be counted afterwards.
        TRkMessage message;
        message.SetAttachmentTempDirectory(dir.Path());
        StoreAttachment(message, "one");
        StoreAttachment(message, "two");
        ASSERT_EQ(dir.Entries().size(), 2u);

        message.ResetMessage();
        EXPECT_TRUE(dir.Entries().empty()) << "after ResetMessage";

        StoreAttachment(message, "three");
        TRkAttachmentFile* again = StoreAttachment(message, "four");
        // The second BeginStoring makes a new temporary file and removes the first, otherwise
        // three entries would remain.
        StreamWriteText(again->BeginStoring(), "stored twice");
        again->EndStoring();
        EXPECT_EQ(dir.Entries().size(), 2u) << "storing again replaces the earlier file";

        // A store that fails half-way: the reader drops the attachment.
        auto* failed = dynamic_cast<TRkAttachmentFile*>(message.CreateAttachment(TStringList{}));
        StreamWriteText(failed->BeginStoring(), "half");
        failed->EndStoring();
        // Deleting a part also takes it out of the message's collection. If it stayed there, the
        // message would destroy it a second time at the end of the scope.
        delete failed;
        EXPECT_EQ(dir.Entries().size(), 2u) << "after dropping a failed attachment";
    }
    EXPECT_TRUE(dir.Entries().empty()) << "after destroying the message";
}

// A part built on an existing path reads that file but does not own it. Neither ResetMessage nor
// the end of the message may remove it.
TEST(AttachmentFile, FilesOfTheCallerAreNeverDeleted) {
    TempDir dir;
    const std::string own = dir.Path() + "/mine.txt";
    WriteFile(own, "mine");
    {
        TRkMessage message;
        auto* attachment = new TRkAttachmentFile(&message.Parts(), own);
        EXPECT_FALSE(attachment->OwnsStorageFile());
        TMemoryStream copy;
        attachment->CopyContentToStream(copy);
        EXPECT_EQ(copy.DataString(), "mine");
        message.ResetMessage();
    }
    EXPECT_EQ(FileText(own), "mine");
}

TEST(AttachmentFile, AFileThatVanishesWhileStoringIsBlocked) {
    TempDir dir;
    TRkMessage message;
    message.SetAttachmentTempDirectory(dir.Path());
    auto* attachment = dynamic_cast<TRkAttachmentFile*>(message.CreateAttachment(TStringList{}));
    attachment->BeginStoring();
    // On POSIX systems an open file can be unlinked, so the stream stays usable and the loss comes
    // to light only in EndStoring.
    DeleteFile(attachment->StoragePath());
    attachment->EndStoring();
    EXPECT_TRUE(attachment->Blocked());

    // With this option EndStoring raises for a blocked attachment instead of only marking it. The
    // stream is closed in that case too, as the last check shows.
    message.SetExceptionOnBlockedAttachments(true);
    attachment->BeginStoring();
    DeleteFile(attachment->StoragePath());
    try {
        attachment->EndStoring();
        FAIL() << "no error";
    } catch (const ERkMessageCannotLoad& e) {
        EXPECT_EQ(e.Message(), "Attachment " + attachment->StoragePath() + " is blocked.");
    }
    EXPECT_EQ(attachment->StorageStream(), nullptr);
}

TEST(AttachmentFile, ATemporaryFileThatCannotBeCreatedRaises) {
    TRkMessage message;
    // On Linux /proc is a virtual file system that refuses new files even to root, so creation
    // fails whatever account runs the test.
    message.SetAttachmentTempDirectory("/proc");
    auto* attachment = dynamic_cast<TRkAttachmentFile*>(message.CreateAttachment(TStringList{}));
    EXPECT_THROW(attachment->BeginStoring(), EStreamError);
    // After the failure the part has no path and owns nothing, so its destructor has no file to
    // delete.
    EXPECT_FALSE(attachment->OwnsStorageFile());
    EXPECT_EQ(attachment->StoragePath(), "");
}

}  // namespace
}  // namespace rook
