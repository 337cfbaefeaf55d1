// Lists a POP3 mailbox with the Rook library, as rook-list does: the number of messages,
// then one line per message with its number and decoded subject. The connection uses TLS
// from the start (port 995 unless given) and verifies the server's certificate and name.
//
//   list-mailbox HOST USER [PORT [CA_FILE]] < password-file
//
// The password is the first line of standard input, so that it never shows in a process
// list. CA_FILE adds a trusted root certificate, for a server with a private CA.
#include <iostream>
#include <string>

#include <rook/message/RkMessage.h>
#include <rook/pop3/RkPOP3.h>
#include <rook/tls/RkSSLOpenSSL.h>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::cerr << "usage: list-mailbox HOST USER [PORT [CA_FILE]] < password-file\n";
        return 2;
    }
    const std::string host = argv[1];
    std::string password;
    std::getline(std::cin, password);

    rook::TRkSSLIOHandlerSocketOpenSSL tls;
    tls.SetHost(host);  // the name the certificate must carry
    tls.SSLOptions()->SetMethod(rook::sslvSSLv23);
    if (argc > 4) tls.SSLOptions()->SetRootCertFile(argv[4]);

    rook::TRkPOP3 pop3;
    pop3.SetIOHandler(&tls);
    pop3.SetHost(host);
    pop3.SetUsername(argv[2]);
    pop3.SetPassword(password);
    pop3.SetUseTLS(rook::utUseImplicitTLS);
    pop3.SetPort(argc > 3 ? std::stoi(argv[3]) : 995);

    try {
        pop3.OpenConnection();  // connects, completes the handshake and logs in
        const int count = pop3.MessageCount();
        std::cout << "There are " << count << " messages\n";
        rook::TRkMessage message;
        for (int number = 1; number <= count; ++number) {
            pop3.RetrieveMessage(number, message);
            std::cout << number << " - " << message.Subject() << '\n';
        }
        pop3.CloseConnection();
    } catch (const std::exception& e) {
        std::cerr << "list-mailbox: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
