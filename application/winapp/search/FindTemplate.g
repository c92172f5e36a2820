// The find-template language: named texts and groups of data patterns.
//
// The token numbers come from FindTemplateTokenTypes.txt. The lexer has one public rule that
// chooses the token kind from the next bytes (the rules below, first match wins) before the
// chosen form takes as many bytes as it allows; so "0x1?" is a hexadecimal number followed by
// a wildcard number, and "stringsX" is the keyword followed by an identifier.
// Actions go to the builder of the parse in progress (FindTemplateBuilder.h).

header "pre_include_hpp" {
#include <string>
}

header "post_include_cpp" {
#include "application/winapp/search/FindTemplateBuilder.h"
}

options {
  language = "Cpp";
}

class FindTemplateParser extends Parser;
options {
  k = 1;
  importVocab = FindTemplate;
  exportVocab = FindTemplateParser;
  defaultErrorHandler = true;
  buildAST = false;
}

templateFile
  : ( stringsSection | groupsSection )*
  ;

stringsSection
  : STRING_TAG LCURLY stringDefs RCURLY
  ;

stringDefs
  : ( stringDef )*
  ;

stringDef
  : id:IDENTIFIER value
    { search::CurrentFindTemplateBuilder()->AddString(id->getText(), search::CurrentFindTemplateBuilder()->TakeLabel()); }
  ;

value
  : LPAREN literalList RPAREN
  | DOLLER id:IDENTIFIER { search::CurrentFindTemplateBuilder()->RefString(id->getText()); }
  ;

literalList
  : literal ( COMMA literal )*
  ;

literal
  : t:LITERAL { search::CurrentFindTemplateBuilder()->AddAlternative(t->getText()); }
  ;

groupsSection
{
  std::string label;
}
  : GROUP_TAG value { label = search::CurrentFindTemplateBuilder()->TakeLabel(); }
    STAR STAR STAR
    ( pattern )*
    { search::CurrentFindTemplateBuilder()->EndGroup(label); }
  ;

pattern
  : LCURLY label:LITERAL endpointSet code:LITERAL units
    {
      // An endpoint number the bitmap cannot hold fails the pattern like a syntax error.
      if (search::CurrentFindTemplateBuilder()->HasBadEndpoint()) {
        search::CurrentFindTemplateBuilder()->DropPattern();
        throw antlr::SemanticException(search::CurrentFindTemplateBuilder()->BadEndpointMessage(), getFilename(),
                                       label->getLine(), label->getColumn());
      }
      search::CurrentFindTemplateBuilder()->EndPattern(label->getText(), code->getText());
    }
    RCURLY
  ;

endpointSet
  : STAR { search::CurrentFindTemplateBuilder()->SetEndpoints("*"); }
  | n:NUM_DECIMAL
    {
      search::CurrentFindTemplateBuilder()->SetEndpoints(nullptr);
      search::CurrentFindTemplateBuilder()->SetEndpoints(n->getText().c_str());
    }
  | LPAREN { search::CurrentFindTemplateBuilder()->SetEndpoints(nullptr); } ( endpointItem )+ RPAREN
  ;

endpointItem
  : n:NUM_DECIMAL { search::CurrentFindTemplateBuilder()->SetEndpoints(n->getText().c_str()); }
  ;

units
  : ( unit )*
  ;

unit
  : t:LITERAL { search::CurrentFindTemplateBuilder()->AddTextUnit(t->getText()); }
  | number
  | value { search::CurrentFindTemplateBuilder()->TakeLabel(); }
  | YAMA { search::CurrentFindTemplateBuilder()->SetAnchor(); }
  | numberEx
  ;

number
  : d:NUM_DECIMAL { search::CurrentFindTemplateBuilder()->AddDecUnit(d->getText()); }
  | h:NUM_HEX { search::CurrentFindTemplateBuilder()->AddHexUnit(h->getText()); }
  | b:NUM_BIN { search::CurrentFindTemplateBuilder()->AddBinUnit(b->getText()); }
  | NUM_OCT
  ;

numberEx
  : d:NUM_DECIMAL_EX { search::CurrentFindTemplateBuilder()->AddDecUnit(d->getText()); }
  | h:NUM_HEX_EX { search::CurrentFindTemplateBuilder()->AddHexUnit(h->getText()); }
  | b:NUM_BIN_EX { search::CurrentFindTemplateBuilder()->AddBinUnit(b->getText()); }
  | NUM_OCT_EX
  ;

class FindTemplateLexer extends Lexer;
options {
  k = 1;
  importVocab = FindTemplate;
  charVocabulary = '\1'..'\377';
  testLiterals = false;
  caseSensitive = true;
  caseSensitiveLiterals = true;
  defaultErrorHandler = false;
}

{
 private:
  // The next bytes spell s.
  bool At(const char* s) {
    for (unsigned i = 0; s[i]; ++i)
      if (LA(i + 1) != static_cast<unsigned char>(s[i])) return false;
    return true;
  }
  static bool IsDigit(int c) { return c >= '0' && c <= '9'; }
  static bool IsHexDigit(int c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
  static bool IsWild(int c) { return c == '*' || c == '.' || c == '?'; }
  static bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  // "0" and the prefix letter, then a byte that `first` accepts.
  bool Prefixed(int letter, bool (*first)(int)) { return LA(1) == '0' && LA(2) == letter && first(LA(3)); }
  static bool IsBinDigit(int c) { return c == '0' || c == '1'; }
  static bool IsOctDigit(int c) { return c >= '0' && c <= '7'; }
}

// The one public rule: the choice of the token kind, in this order.
TOKEN
options { testLiterals = true; }
  : {LA(1) == ' ' || LA(1) == '\t' || LA(1) == '\r' || LA(1) == '\n'}? WS_ { $setType(antlr::Token::SKIP); }
  | {LA(1) == '"'}? LITERAL { $setType(LITERAL); }
  | {LA(1) == '$'}? DOLLER { $setType(DOLLER); }
  | {LA(1) == '('}? LPAREN { $setType(LPAREN); }
  | {LA(1) == ')'}? RPAREN { $setType(RPAREN); }
  | {LA(1) == '+'}? PLUS { $setType(PLUS); }
  | {LA(1) == ','}? COMMA { $setType(COMMA); }
  | {LA(1) == '/'}? SL_COMMENT { $setType(antlr::Token::SKIP); }
  | {LA(1) == ';'}? SEMI { $setType(SEMI); }
  | {LA(1) == '='}? EQUAL { $setType(EQUAL); }
  | {LA(1) == '^'}? YAMA { $setType(YAMA); }
  | {LA(1) == '{'}? LCURLY { $setType(LCURLY); }
  | {LA(1) == '}'}? RCURLY { $setType(RCURLY); }
  | {At("strings")}? STRING_TAG { $setType(STRING_TAG); }
  | {At("groups")}? GROUP_TAG { $setType(GROUP_TAG); }
  | {Prefixed('x', IsHexDigit)}? NUM_HEX { $setType(NUM_HEX); }
  | {Prefixed('b', IsBinDigit)}? NUM_BIN { $setType(NUM_BIN); }
  | {Prefixed('o', IsOctDigit)}? NUM_OCT { $setType(NUM_OCT); }
  | {Prefixed('x', IsWild)}? NUM_HEX_EX { $setType(NUM_HEX_EX); }
  | {Prefixed('b', IsWild)}? NUM_BIN_EX { $setType(NUM_BIN_EX); }
  | {Prefixed('o', IsWild)}? NUM_OCT_EX { $setType(NUM_OCT_EX); }
  | {LA(1) == '*'}? STAR { $setType(STAR); }
  | {IsDigit(LA(1))}? NUM_DECIMAL { $setType(NUM_DECIMAL); }
  | {LA(1) == '.' || LA(1) == '?'}? NUM_DECIMAL_EX { $setType(NUM_DECIMAL_EX); }
  | {IsLetter(LA(1))}? IDENTIFIER { $setType(IDENTIFIER); }
  ;

protected WS_
  : ' ' | '\t' | '\r' | '\n' { newline(); }
  ;

protected SL_COMMENT
  : "//" ( ~( '\n' | '\1' | '\2' ) )* '\n' { newline(); }
  ;

protected LITERAL
  : '"'! ( ~( '"' | '\n' | '\1' | '\2' ) )* '"'!
  ;

protected DOLLER : '$' ;
protected LPAREN : '(' ;
protected RPAREN : ')' ;
protected PLUS : '+' ;
protected COMMA : ',' ;
protected SEMI : ';' ;
protected EQUAL : '=' ;
protected YAMA : '^' ;
protected LCURLY : '{' ;
protected RCURLY : '}' ;
protected STAR : '*' ;

protected STRING_TAG : "strings" ;
protected GROUP_TAG : "groups" ;

protected DIGIT : '0'..'9' ;
protected INT : ( DIGIT )+ ;
protected FLOAT : INT ( '.' INT )? ;
protected ID : ( 'a'..'z' | 'A'..'Z' | '_' ) ( 'a'..'z' | 'A'..'Z' | '_' | '0'..'9' )* ;

protected IDENTIFIER : ID ;
protected NUM_DECIMAL : INT ;
protected NUM_HEX : '0'! 'x'! ( '0'..'9' | 'A'..'F' | 'a'..'f' )+ ;
protected NUM_BIN : '0'! 'b'! ( '0' | '1' )+ ;
protected NUM_OCT : '0'! 'o'! ( '0'..'7' )+ ;
protected NUM_DECIMAL_EX : ( '0'..'9' | '*' | '.' | '?' )+ ;
protected NUM_HEX_EX : '0'! 'x'! ( '0'..'9' | 'A'..'F' | 'a'..'f' | '*' | '.' | '?' )+ ;
protected NUM_BIN_EX : '0'! 'b'! ( '0' | '1' | '*' | '.' | '?' )+ ;
protected NUM_OCT_EX : '0'! 'o'! ( '0'..'7' | '*' | '.' | '?' )+ ;
